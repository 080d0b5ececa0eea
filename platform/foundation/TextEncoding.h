#pragma once
// Bytes in a named character set, as the UTF-8 text that the rest of the program uses.
#include <optional>
#include <string>
#include <string_view>

namespace ns {

// Decodes bytes in the character set named (an IANA name such as "utf-8" or "iso-8859-1", in
// any case). No name, or one that the system does not know, reads as ISO 8859-1, which every
// byte string is; malformed sequences become U+FFFD, so the result is always valid UTF-8.
std::string decodeText(std::string_view bytes, const std::optional<std::string>& charset);

// Each byte as the ISO 8859-1 character of that number.
std::string latin1ToUTF8(std::string_view bytes);

}  // namespace ns
