#pragma once
// What the disk response store keeps about a response beside its body: the time it was asked
// for, its MIME type and its text encoding name, read from the entry's information file.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct StoredInfo {
  // The file's keys, which other tools read too.
  static constexpr const char* kTimeKey = "time";
  static constexpr const char* kMIMETypeKey = "MIMEType";
  static constexpr const char* kTextEncodingNameKey = "textEncodingName";

  std::optional<std::string> time, mimeType, textEncodingName;

  // None for an information file that another hand has damaged: not a property list, or not a
  // dictionary. Inside a dictionary, a value that is not text counts as missing, and so does a
  // "time" that is no number's text, which then reads as 0.
  static std::optional<StoredInfo> parse(std::string_view bytes);
  // What the parsed form holds in memory, for the bounds of a table of them.
  std::size_t byteSize() const;
};
