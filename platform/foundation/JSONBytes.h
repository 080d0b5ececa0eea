#pragma once
// Outside bytes (headers, cookies, URLs, console lines) are not always UTF-8, and the JSON
// library refuses to write text that is not. These helpers keep such bytes in JSON files without
// loss, show them with bad sequences replaced, and read stored fields without trusting their types.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ns {

bool isUTF8(std::string_view bytes);

std::string base64Encode(std::string_view bytes);
// None when the text is not base64.
std::optional<std::string> base64Decode(std::string_view text);

// A JSON string when the bytes are UTF-8, otherwise {"base64": "..."}; bytesFromJSON reads either
// back byte for byte (none for anything else).
nlohmann::json bytesToJSON(std::string_view bytes);
std::optional<std::string> bytesFromJSON(const nlohmann::json& value);

// The JSON text for showing or logging: never throws, invalid sequences become U+FFFD.
std::string displayJSON(const nlohmann::json& value, int indent = -1);

// A stored object's field when it is there with the expected type, otherwise none.
template <class T>
std::optional<T> field(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return std::nullopt;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return std::nullopt;
  } else if constexpr (std::is_integral_v<T>) {
    if (!it->is_number_integer()) return std::nullopt;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!it->is_number()) return std::nullopt;
  }
  return it->get<T>();
}

}  // namespace ns
