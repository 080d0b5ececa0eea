#include "platform/foundation/NSString.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/foundation/TextEncoding.h"

std::string NSObject::description() const {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "<NSObject: %p>", static_cast<const void*>(this));
  return buffer;
}

namespace ns {

std::string describe(const NSObject* object) {
  return object ? object->description() : "(null)";
}

std::string describe(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  // Shortest form that still reads back the same, as a property list printer would write it.
  for (int precision = 1; precision <= 17; ++precision) {
    char shorter[64];
    // Tries rising precision until the text reads back equal: 2.5 gives "2" at precision 1, which
    // differs, then "2.5" at 2. NaN never equals itself, so it falls through to the 17-digit
    // buffer.
    std::snprintf(shorter, sizeof shorter, "%.*g", precision, value);
    if (std::strtod(shorter, nullptr) == value) return shorter;
  }
  return buffer;
}

std::string formatArgs(std::string_view format, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(format.size() + 32);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      if (format[i + 1] == '@') {
        // A placeholder beyond the last argument becomes "(null)", and surplus arguments are
        // ignored. Any other "%", including one at the very end, is copied as it stands.
        out += next < args.size() ? args[next] : std::string("(null)");
        ++next;
        ++i;
        continue;
      }
      if (format[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += format[i];
  }
  return out;
}

std::string lowercase(std::string_view s) {
  // ASCII only, whatever the process's locale: bytes of UTF-8 sequences are left alone.
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool hasSuffix(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction is unsigned and would wrap for a longer
  // suffix.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool hasPrefix(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

std::vector<std::string> split(std::string_view s, std::string_view separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(separator, start);
    // An empty separator matches at every position and would never advance, so the text is
    // returned whole. Empty pieces are kept: "a,,b" split on "," gives "a", "" and "b", and an
    // empty text gives one empty piece.
    if (at == std::string_view::npos || separator.empty()) {
      pieces.emplace_back(s.substr(start));
      return pieces;
    }
    pieces.emplace_back(s.substr(start, at - start));
    start = at + separator.size();
  }
}

std::vector<std::string> splitOnBlanks(std::string_view s) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (true) {
    at = s.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos) return words;
    std::size_t end = s.find_first_of(" \t\r\n", at);
    words.emplace_back(s.substr(at, end == std::string_view::npos ? end : end - at));
    if (end == std::string_view::npos) return words;
    at = end;
  }
}

double leadingDouble(std::string_view s) {
  // The copy supplies the terminating null that the pointer scans below rely on; a string_view
  // need not have one.
  std::string text(s);
  const char* begin = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*begin))) ++begin;
  // Only plain decimal numbers count: no hex, no inf/nan.
  const char* p = begin;
  if (*p == '+' || *p == '-') ++p;
  if (!std::isdigit(static_cast<unsigned char>(*p)) &&
      !(*p == '.' && std::isdigit(static_cast<unsigned char>(p[1]))))
    return 0;
  // Copying stops at the first character that cannot belong to a decimal number, so "0x10" passes
  // only "0" to strtod. "8.0.2" is copied whole, and strtod itself stops after "8.0".
  std::string digits;
  for (const char* q = begin; *q; ++q) {
    if (std::isdigit(static_cast<unsigned char>(*q)) || *q == '.' || *q == '+' || *q == '-' ||
        *q == 'e' || *q == 'E')
      digits += *q;
    else
      break;
  }
  return std::strtod(digits.c_str(), nullptr);
}

long long leadingInteger(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long value = 0;
  bool any = false;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    any = true;
    // Digits past the range keep it at its end rather than overflow.
    const int digit = s[i] - '0';
    constexpr long long kMax = std::numeric_limits<long long>::max();
    // The test runs before multiplying. At 922337203685477580 a digit 7 gives exactly the maximum,
    // while an 8 exceeds the limit and sets the maximum, where further digits leave it.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  if (!any) return 0;
  // The value is at most the maximum, so negating it cannot overflow; the lowest result is
  // -9223372036854775807.
  return negative ? -value : value;
}

std::string addingPercentEscapes(std::string_view s) {
  // "%" is absent, so text that is already escaped is escaped again: "%20" becomes "%2520".
  static constexpr std::string_view kAllowed = "-_.!~*'();/?:@&=+$,";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto byte = static_cast<unsigned char>(c);
    // ASCII ranges spelled out: the process's locale must not widen what stays.
    bool stays = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 kAllowed.find(c) != std::string_view::npos;
    if (stays) {
      out += c;
    } else {
      out += '%';
      // High half first, then low: a space, byte 0x20, becomes "%20", and the two bytes of "é"
      // become "%C3%A9".
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string abbreviated(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return std::string(s);
  return std::string(utf8Prefix(s, maxBytes)) + "...";
}

}  // namespace ns
