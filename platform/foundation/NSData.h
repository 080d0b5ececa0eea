#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/NSObject.h"

// Immutable bytes. Its "%@" form is "<" hex digits with a blank after every fourth byte ">".
class NSData : public NSObject {
 public:
  NSData() = default;
  explicit NSData(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  static Ref<NSData> dataWithBytes(const void* bytes, std::size_t length);
  static Ref<NSData> dataWithString(std::string_view text);
  // The whole file; none when it cannot be read or holds more than maxBytes.
  static Ref<NSData> dataWithContentsOfFile(
      const std::string& path, std::size_t maxBytes = std::numeric_limits<std::size_t>::max());
  // Atomically: written to a new file that then replaces the old one, so that a reader (or a
  // crash) never meets a torn file. False when it could not be written.
  bool writeToFileatomically(const std::string& path, bool atomically) const;

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::size_t length() const { return bytes_.size(); }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  std::string description() const override;

 private:
  std::vector<std::uint8_t> bytes_;
};
