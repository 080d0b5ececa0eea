#pragma once
// Bytes in a named character set, as the UTF-8 text that the rest of the program uses; and the
// two checks that text from outside passes before it is bounded or handed on as UTF-8.
#include <cstddef>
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

// The bytes as valid UTF-8: each malformed sequence (a stray continuation byte, a cut or
// overlong sequence, a surrogate, anything past U+10FFFF) becomes one U+FFFD and the reading
// goes on after it. Valid text comes back as it was.
std::string validUTF8(std::string_view bytes);

// The longest start of the text that is at most maxBytes long and does not end inside a
// character: a character that would be cut at the bound is left out whole. Text that is not
// UTF-8 is cut at the bound.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

}  // namespace ns
