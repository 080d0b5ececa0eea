/*
 * Appends base64 and quoted JSON text directly to a caller's buffer. appendJSONString copies plain
 * ASCII in runs and stops at a byte that needs a decision: utf8SequenceAt judges bytes from 0x80
 * up, and a switch escapes the rest. The input must not view the output string, whose storage can
 * move as it grows.
 */
#include "platform/foundation/JSONText.h"

#include <openssl/evp.h>

namespace ns {

void appendBase64(std::string& out, std::string_view bytes) {
  // An offset and not a pointer, because resize may move the storage. With 10 characters present,
  // 4 bytes extend it to 18.
  const std::size_t start = out.size();
  out.resize(start + 4 * ((bytes.size() + 2) / 3));
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(start + static_cast<std::size_t>(n));
}

namespace {

// The length of the well-formed UTF-8 sequence that starts at `i`, or 0: no overlong forms, no
// surrogates, nothing beyond U+10FFFF, nothing cut short by the end.
std::size_t utf8SequenceAt(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  // 0xC0 and 0xC1 could only begin overlong forms, so two-byte leads start at 0xC2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    // 0xED 0xA0 would begin the surrogates at U+D800; likewise 0xF4 0x90 would begin at U+110000,
    // past the end.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - i < length) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k)
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

void appendJSONString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // The run that needs nothing done goes in at once.
    std::size_t plain = i;
    while (plain < text.size()) {
      const auto c = static_cast<unsigned char>(text[plain]);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++plain;
    }
    out.append(text, i, plain - i);
    i = plain;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (std::size_t length = utf8SequenceAt(text, i)) {
        out.append(text, i, length);
        i += length;
      } else {
        // One byte is replaced and the scan resumes at the next: E2 82 41 gives two U+FFFD and
        // then "A".
        out += "\xEF\xBF\xBD";
        ++i;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.push_back('"');
}

}  // namespace ns
