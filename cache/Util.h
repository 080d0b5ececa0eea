#pragma once
// Digests of a string's UTF-8 bytes up to its first NUL, as lower-case hexadecimal text.
#include <string>

class Util {
 public:
  Util() = delete;
  // 32 lower-case hex digits.
  static std::string md5Hash(const std::string& text);
  // 40 lower-case hex digits.
  static std::string sha1(const std::string& text);
};
