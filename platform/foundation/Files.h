#pragma once
// Whole-file reads and writes. A write goes to a new file in the same folder that is flushed and
// then renamed over the old one, so a reader sees the old contents or the new, never a torn file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ns {

std::optional<std::string> readFile(const std::filesystem::path& path);
bool writeFileAtomically(const std::filesystem::path& path, std::string_view contents);

}  // namespace ns
