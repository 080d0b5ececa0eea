#pragma once
// Property-list files (XML or binary) as JSON values. Dictionaries, arrays, strings, integers,
// reals and booleans map one to one. Data maps to a JSON binary value; a date maps to the object
// {"$date": <seconds since 1970>} (see date()/isDate()), since JSON has no date of its own.
// Nulls have no property-list form: they are left out of dictionaries and arrays.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

class PropertyList {
 public:
  enum class Format { XML, Binary };

  // Reads either format (told apart by the leading bytes); nullopt when the bytes are not a
  // property list.
  static std::optional<nlohmann::json> parse(std::string_view bytes);
  // A null root is written as an empty dictionary.
  static std::string serialize(const nlohmann::json& value, Format format = Format::XML);
  // As serialize, with each dictionary's keys in the value's own order (a file that other tools
  // read may promise one).
  static std::string serializeOrdered(const nlohmann::ordered_json& value,
                                      Format format = Format::XML);
  static bool writeOrderedFile(const std::filesystem::path& path,
                               const nlohmann::ordered_json& value, Format format = Format::XML);

  static std::optional<nlohmann::json> readFile(const std::filesystem::path& path);
  // Replaces the file atomically: readers see the old list or the new one, never a torn file.
  static bool writeFile(const std::filesystem::path& path, const nlohmann::json& value,
                        Format format = Format::XML);

  static nlohmann::json date(double secondsSince1970);
  static bool isDate(const nlohmann::json& value);
  static double dateSeconds(const nlohmann::json& value);  // 0 when not a date
};
