/*
 * Turns text bytes into UTF-8, either by direct ISO 8859-1 mapping or through iconv. decodeText
 * takes the direct path when the charset name is absent, implausible, a Latin-1 alias or refused
 * by iconv_open. Otherwise it converts in buffer-sized pieces and carries on past bad bytes. Each
 * call opens its own converter, so calls share no conversion state.
 */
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

}  // namespace

namespace ns {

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
