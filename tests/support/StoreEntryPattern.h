#pragma once
// Responses whose every byte tells which entry and which generation they belong to, so that a
// stored entry can be checked whole: its body against itself and against its information file.
#include <cstdint>
#include <optional>
#include <string>

namespace store_pattern {

inline std::string mimeType(long generation) {
  return "application/x-generation-" + std::to_string(generation);
}

// "entry <k> generation <g>\n", then bytes from (k, g), 32 KB to 128 KB in all.
inline std::string body(int entry, long generation) {
  std::string out =
      "entry " + std::to_string(entry) + " generation " + std::to_string(generation) + "\n";
  const std::size_t size = (32u << 10) + static_cast<std::size_t>(generation % 97) * 1000;
  std::uint32_t state = static_cast<std::uint32_t>(entry * 7919 + generation);
  while (out.size() < size) {
    state = state * 1664525u + 1013904223u;
    out.push_back(static_cast<char>('a' + (state >> 27)));
  }
  return out;
}

// The generation that a body names in its first line; none when there is no such line.
inline std::optional<long> generationOf(const std::string& bytes) {
  const auto at = bytes.find(" generation ");
  const auto end = bytes.find('\n');
  if (at == std::string::npos || end == std::string::npos || at > end) return std::nullopt;
  try {
    return std::stol(bytes.substr(at + 12, end - at - 12));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace store_pattern
