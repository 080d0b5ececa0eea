#pragma once
#include <cstdint>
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

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::size_t length() const { return bytes_.size(); }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  std::string description() const override;

 private:
  std::vector<std::uint8_t> bytes_;
};
