/*
 * Checks that bytes decode to UTF-8 by a charset name that may be absent, unknown or malformed. In
 * those three cases the bytes are read as ISO 8859-1, so E9 becomes C3 A9.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/foundation/TextEncoding.h"

namespace {

TEST(TextEncoding, DecodesByTheNamedCharsetAndAlwaysGivesValidUTF8) {
  struct Case {
    const char* what;
    // The UTF-16 case holds NUL bytes, so it is built with its length of 6.
    std::string bytes;
    std::optional<std::string> charset;
    std::string text;
  } cases[] = {
      {"no charset reads as ISO 8859-1", "caf\xE9 \xFF", std::nullopt, "caf\xC3\xA9 \xC3\xBF"},
      {"named ISO 8859-1, any case", "\xE9", "ISO-8859-1", "\xC3\xA9"},
      {"UTF-8 as it is", "\xE7\x89\x88\xE6\x9C\xAC", "UTF-8", "\xE7\x89\x88\xE6\x9C\xAC"},
      {"a malformed byte", "a\x80z", "utf-8", "a\xEF\xBF\xBDz"},
      {"a sequence cut off at the end", "ok\xE7\x89", "utf-8", "ok\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"UTF-16 with its byte order mark", std::string("\xFF\xFE\x48\x00\xE9\x00", 6), "UTF-16",
       "H\xC3\xA9"},
      {"GBK", "\xB0\xE6\xB1\xBE", "gbk", "\xE7\x89\x88\xE6\x9C\xAC"},
      {"an unknown name", "\xE9", "x-no-such-charset", "\xC3\xA9"},
      {"a name that is no name", "\xE9", "utf-8//IGNORE", "\xC3\xA9"},
      {"an empty body", "", "utf-8", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each byte that fits no UTF-8 sequence gives its own U+FFFD: the cut-off E7 89 gives two.
    EXPECT_EQ(ns::decodeText(c.bytes, c.charset), c.text);
  }
}

}  // namespace
