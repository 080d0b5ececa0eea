#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

TEST(TextEncoding, CutsAtMostTheBoundAndNeverInsideACharacter) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t maxBytes;
    std::string prefix;
  } cases[] = {
      {"empty", "", 4, ""},
      {"a bound of nothing", "abc", 0, ""},
      {"ASCII within the bound", "abc", 3, "abc"},
      {"ASCII cut", "abcdef", 4, "abcd"},
      {"a 2-byte character cut after its lead", "ab\xC3\xA9", 3, "ab"},
      {"a 2-byte character that fits", "ab\xC3\xA9z", 4, "ab\xC3\xA9"},
      {"a 3-byte character cut after one byte", "\xE4\xBD\xA0\xE5\xA5\xBD", 4, "\xE4\xBD\xA0"},
      {"a 3-byte character cut after two bytes", "\xE4\xBD\xA0\xE5\xA5\xBD", 5, "\xE4\xBD\xA0"},
      {"3-byte characters cut between them", "\xE4\xBD\xA0\xE5\xA5\xBD", 3, "\xE4\xBD\xA0"},
      {"a 4-byte character cut after three bytes", "a\xF0\x9F\x98\x80", 4, "a"},
      {"a 4-byte character cut after its lead", "a\xF0\x9F\x98\x80", 2, "a"},
      {"a 4-byte character that fits", "a\xF0\x9F\x98\x80!", 5, "a\xF0\x9F\x98\x80"},
      // Not UTF-8: there is no character to keep whole, so nothing more than the bound goes.
      {"stray continuation bytes", "\x80\x80\x80\x80\x80\x80", 3, "\x80\x80\x80"},
      {"a lead byte at the bound's end", "ab\xFF\x80", 3, "ab\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string_view prefix = ns::utf8Prefix(c.text, c.maxBytes);
    EXPECT_EQ(std::string(prefix), c.prefix);
    EXPECT_LE(prefix.size(), c.maxBytes);
  }
}

TEST(TextEncoding, ValidUTF8ReplacesEachMalformedSequenceOnce) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII", "plain text", "plain text"},
      {"2-, 3- and 4-byte characters", "\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80",
       "\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80"},
      {"the last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"a NUL is a character", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"a stray continuation byte", "a\x80z", "a" + r + "z"},
      {"two stray continuation bytes", "\x80\xBF", r + r},
      {"a byte that never starts a character",
       "\xFF"
       "a",
       r + "a"},
      {"a 3-byte character cut short, then text", "\xE4\xBDz", r + "z"},
      {"a 4-byte character cut at the end", "ok\xF0\x9F\x98", "ok" + r},
      {"an overlong slash", "\xC0\xAF", r + r},
      {"an overlong 3-byte form", "\xE0\x80\xAF", r + r + r},
      {"a surrogate", "\xED\xA0\x80", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"a lead byte before a lead byte", "\xC3\xE4\xBD\xA0", r + "\xE4\xBD\xA0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ns::validUTF8(c.bytes), c.text);
  }
}

}  // namespace
