#include "platform/foundation/TextEncoding.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

#include "platform/foundation/NSString.h"

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::size_t kMaxCharsetName = 40;

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Converter = std::unique_ptr<void, IconvCloser>;

// A name that came from outside: plain letters, digits and the few marks that IANA names use.
bool plausibleCharsetName(std::string_view name) {
  // The marks allowed below leave out '/', so a suffix such as "//IGNORE" cannot reach iconv_open
  // and change how bad input is handled.
  if (name.empty() || name.size() > kMaxCharsetName) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.' || c == ':';
    if (!ok) return false;
  }
  return true;
}

bool isLatin1Name(const std::string& lower) {
  return lower == "iso-8859-1" || lower == "iso8859-1" || lower == "latin1" ||
         lower == "iso_8859-1" || lower == "l1";
}

bool isContinuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// The length a lead byte announces; 0 for a byte that cannot start a character.
std::size_t announcedLength(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// How many bytes from the start of `bytes` go together as one character's beginning: all of a
// well-formed character, or the lead byte and the bytes that could still follow it in one (a
// character cut short, which is read as one bad character). RFC 3629's table: the second byte's
// range rules out overlong forms, surrogates and code points past U+10FFFF.
std::size_t characterRun(std::string_view bytes, bool& wellFormed) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const std::size_t length = announcedLength(at(0));
  wellFormed = length == 1;
  if (length <= 1) return 1;
  std::size_t n = 1;
  for (; n < length && n < bytes.size(); ++n) {
    unsigned char low = 0x80, high = 0xBF;
    if (n == 1 && at(0) == 0xE0) low = 0xA0;
    if (n == 1 && at(0) == 0xED) high = 0x9F;
    if (n == 1 && at(0) == 0xF0) low = 0x90;
    if (n == 1 && at(0) == 0xF4) high = 0x8F;
    if (at(n) < low || at(n) > high) break;
  }
  wellFormed = n == length;
  return n;
}

}  // namespace

namespace ns {

std::string validUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    bool wellFormed = false;
    const std::size_t run = characterRun(bytes.substr(i), wellFormed);
    if (wellFormed)
      out.append(bytes.substr(i, run));
    else
      out.append(kReplacement);
    i += run;
  }
  return out;
}

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t cut = maxBytes;
  // Only a continuation byte at the bound means a character is being cut; look back for its
  // lead, no further than a character's length.
  if (!isContinuation(static_cast<unsigned char>(text[cut]))) return text.substr(0, cut);
  for (std::size_t back = 1; back <= 3 && back <= cut; ++back) {
    const auto b = static_cast<unsigned char>(text[cut - back]);
    if (isContinuation(b)) continue;
    if (announcedLength(b) > back) cut -= back;
    break;
  }
  return text.substr(0, cut);
}

std::string latin1ToUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      // 0xE9 becomes 0xC3 0xA9: the top two bits go into the lead byte, the low six into the
      // continuation byte.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::string decodeText(std::string_view bytes, const std::optional<std::string>& charset) {
  if (!charset || !plausibleCharsetName(*charset) || isLatin1Name(lowercase(*charset)))
    return latin1ToUTF8(bytes);
  Converter cd(iconv_open("UTF-8", charset->c_str()));
  if (cd.get() == reinterpret_cast<void*>(-1)) {
    // The failure value is not null, so without the release the deleter would pass it to
    // iconv_close.
    cd.release();
    return latin1ToUTF8(bytes);
  }
  auto* handle = static_cast<iconv_t>(cd.get());
  std::string out;
  out.reserve(bytes.size() + 16);
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* to = buffer;
    std::size_t toLeft = sizeof buffer;
    std::size_t done = iconv(handle, &in, &inLeft, &to, &toLeft);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (done != static_cast<std::size_t>(-1)) break;
    // Only the buffer is full: iconv has already moved in and inLeft past what it converted.
    if (errno == E2BIG) continue;
    // A malformed sequence (EILSEQ) or one cut off at the end (EINVAL): one replacement, then
    // the next byte.
    out.append(kReplacement);
    ++in;
    --inLeft;
    // Returns the converter to its initial state, so the broken sequence does not affect the next
    // byte.
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
  }
  // Whatever the converter still holds (shift states) is flushed.
  char* to = buffer;
  std::size_t toLeft = sizeof buffer;
  iconv(handle, nullptr, nullptr, &to, &toLeft);
  out.append(buffer, static_cast<std::size_t>(to - buffer));
  return out;
}

}  // namespace ns
