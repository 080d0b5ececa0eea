#pragma once
// What the harnesses share: a quiet log (a reader that logs every refusal would spend the run
// writing to standard error) and a way to read several inputs out of one.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/NSLog.h"

namespace fuzz {

inline void quietLog() {
  static const bool done = [] {
    ns::LogSettings::setEchoToStandardError(false);
    return true;
  }();
  (void)done;
}

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process's own for the files a harness writes on every input, in memory-backed
// storage where there is one.
inline std::filesystem::path scratchFolder(const std::string& name) {
  std::filesystem::path base =
      std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
  auto dir = base / ("corvel-fuzz-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// The pieces between separators (all of them, empty ones too).
inline std::vector<std::string_view> pieces(std::string_view input, char separator) {
  std::vector<std::string_view> out;
  while (true) {
    auto at = input.find(separator);
    out.push_back(input.substr(0, at));
    if (at == std::string_view::npos) return out;
    input.remove_prefix(at + 1);
  }
}

// A finding that no sanitizer would see: a property the reader promises does not hold.
[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}
inline void require(bool holds, const char* what) {
  if (!holds) broken(what);
}

}  // namespace fuzz
