#pragma once
// How the runner writes values into its reports: JSON on one line (bytes that are not UTF-8
// replaced), text as it is, durations in seconds.
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace flowtext {

inline std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Values as a person compares them: a flow's 10086 and the event's "10086" are the same.
inline std::string plain(const nlohmann::json& v) {
  return v.is_string() ? v.get<std::string>() : dump(v);
}

// A message quotes what the file holds, which may break lines: controls become spaces.
inline std::string oneLine(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return text;
}

inline std::string seconds(std::chrono::milliseconds ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms.count()) / 1000.0);
  return text;
}

}  // namespace flowtext
