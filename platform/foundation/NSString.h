#pragma once
// Text helpers. Strings are UTF-8 std::string throughout; formats use the "%@" placeholder,
// filled in order with the "%@" text form of each argument.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/foundation/NSObject.h"

namespace ns {

// The "%@" text form of a value.
inline std::string describe(const std::string& s) {
  return s;
}
inline std::string describe(std::string_view s) {
  return std::string(s);
}
inline std::string describe(const char* s) {
  return s ? std::string(s) : "(null)";
}
std::string describe(const NSObject* object);
template <class T>
std::string describe(const std::shared_ptr<T>& object) {
  return describe(static_cast<const NSObject*>(object.get()));
}
template <class T>
requires std::is_integral_v<T> &&(!std::is_same_v<T, bool>)std::string describe(T value) {
  return std::to_string(value);
}
std::string describe(double value);

// Replaces each "%@" of the format with the next argument's text form; "%%" gives "%".
std::string formatArgs(std::string_view format, const std::vector<std::string>& args);

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
  return formatArgs(fmt, std::vector<std::string>{describe(args)...});
}

std::string lowercase(std::string_view s);  // ASCII only, as URL text needs
bool hasSuffix(std::string_view s, std::string_view suffix);
bool hasPrefix(std::string_view s, std::string_view prefix);
std::vector<std::string> split(std::string_view s, std::string_view separator);
// The runs of the text between blanks (spaces, tabs, line ends); none for a blank text.
std::vector<std::string> splitOnBlanks(std::string_view s);
// The leading floating-point number of a text ("8.0.2" reads 8.0, "abc" reads 0).
double leadingDouble(std::string_view s);
// The leading decimal integer of a text, after optional blanks and sign; 0 when there is none.
long long leadingInteger(std::string_view s);
// The text as URL text: every byte that may not stand in a URL (blanks, controls, "%", "#",
// "<>\"{}|\\^[]`" and every byte of a non-ASCII character) becomes "%" and two upper-case hex
// digits; letters, digits and -_.!~*'() ;/?:@&=+$, stay.
std::string addingPercentEscapes(std::string_view s);
// At most maxBytes of the text, cut at a UTF-8 character boundary, with "..." when cut.
std::string abbreviated(std::string_view s, std::size_t maxBytes);

}  // namespace ns
