#pragma once
// What tells one state of a file from another without reading it: device, inode, size, and the
// modification and change times to the nanosecond, from one look at its attributes. A rewrite in
// place or a new file renamed over the path changes it.
//
// A file touched within a moment of being read cannot be told from a second write in the same
// clock tick (into a reused inode, at the same size), so what is derived from it is only kept once
// it has settled: `settle` for filesystems with nanosecond times, two seconds for those that keep
// whole seconds.
#include <chrono>
#include <cstdint>
#include <string>

struct FileIdentity {
  enum class Kind { Missing, Regular, Other };

  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0, changedNs = 0;

  bool operator==(const FileIdentity&) const = default;

  // The file at the path, or what stands there instead.
  static Kind of(const std::string& path, FileIdentity* identity);
  bool settled(std::chrono::nanoseconds settle) const;
};
