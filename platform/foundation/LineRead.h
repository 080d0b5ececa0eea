#pragma once
// One line from a child's pipe (the display number Xvfb prints, a bus address), waited for with a
// deadline: a program that prints nothing, or without end, never holds the reader.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace ns {

// The line read from `fd` (without its newline) within the deadline; none at end of file, on a
// read error, at the deadline, or when the line runs past `maxLength`.
std::optional<std::string> readLineWithin(int fd, std::chrono::steady_clock::time_point deadline,
                                          std::size_t maxLength = 4096);

}  // namespace ns
