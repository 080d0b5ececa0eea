#pragma once
// Whole-file reads and writes. A write goes to a new file in the same folder that is flushed (or,
// asked so, left to the kernel to flush) and then renamed over the old one, so a reader sees the
// old contents or the new, never a torn file.
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ns {

std::optional<std::string> readFile(const std::filesystem::path& path);
// The file's bytes in one buffer, read straight into it; none when the file cannot be opened or
// read, is not a regular file, or holds more than maxBytes.
std::optional<std::vector<std::uint8_t>> readFileBytes(
    const std::filesystem::path& path,
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max());
// The same for a path already in the system's form, which saves parsing it into components on a
// hot path (a cache hit reads its file by name many times a second).
std::optional<std::vector<std::uint8_t>> readFileBytes(
    const char* path, std::size_t maxBytes = std::numeric_limits<std::size_t>::max());
// What a write does when the file's folder is not there.
enum class MissingFolder {
  Create,  // makes it, with any folders above it
  Fail,    // writes nothing: a folder that someone removed stays removed
};
// Whether a write reaches the device before it returns. Either way the new file is renamed into
// place whole, so a crash of the process leaves the old contents or the new.
enum class Flush {
  ToDevice,  // flushed before the rename: a power loss too leaves the old contents or the new
  ByKernel,  // left to the kernel: a power loss may lose it (the file then absent, empty or cut
             // short), for files that can be made again
};
// The first write into a folder in this process also sweeps it (sweepInterruptedWrites).
bool writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                         MissingFolder missingFolder = MissingFolder::Create,
                         Flush flush = Flush::ToDevice);
// Removes from the folder the new files ("<name>.tmp-<pid>-<n>") of writes whose process has
// gone before it could rename them into place: a live process's, this one's included, are left.
// Once per folder and process; later calls for the same folder do nothing.
void sweepInterruptedWrites(const std::filesystem::path& folder);

}  // namespace ns
