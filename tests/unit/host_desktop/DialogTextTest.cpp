// The page's texts on their way to a dialog: valid, plain and bounded, whatever the bytes.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "host/desktop/DialogText.h"

namespace {

// Counts code points, the unit in which the bounds are given, where size() would count bytes: an
// emoji is one here and four there.
std::size_t characters(const std::string& text) {
  return static_cast<std::size_t>(g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size())));
}

}  // namespace

// Each byte that is not part of valid UTF-8 gives one U+FFFD, so a sequence cut after two bytes
// gives two. Control characters are replaced as well, which leaves the harmless "[31m" of an
// escape sequence as text. On one line a newline, a CRLF pair or a tab becomes one space; with
// multiline set, CR and CRLF become a newline and tabs stay.
TEST(DialogText, MakesAnyBytesPlainValidText) {
  const std::string replacement = "\uFFFD";
  struct Case {
    const char* name;
    std::string in;
    bool multiline;
    std::string out;
  } cases[] = {
      {"plain text stays", "Hello, world", false, "Hello, world"},
      {"markup is text", "<b>bold</b> &amp; _x", false, "<b>bold</b> &amp; _x"},
      {"non-ASCII stays", "caf\u00e9 \u4f60\u597d \U0001F600", false,
       "caf\u00e9 \u4f60\u597d \U0001F600"},
      {"a stray byte",
       "a\xff"
       "b",
       false, "a" + replacement + "b"},
      {"a cut sequence", "a\xe4\xbd", false, "a" + replacement + replacement},
      {"an overlong encoding", "\xc0\xaf", false, replacement + replacement},
      {"a NUL", std::string("a\0b", 3), false, "a" + replacement + "b"},
      {"control characters", "a\x1b[31mb\x7f", false, "a" + replacement + "[31mb" + replacement},
      {"a C1 control", "a\u0085b", false, "a" + replacement + "b"},
      {"newlines on one line", "a\nb\r\nc\td", false, "a b c d"},
      {"newlines kept", "a\nb\r\nc\rd\te", true, "a\nb\nc\nd\te"},
  };
  for (const auto& c : cases) {
    // The bound of 100 is longer than these texts, so no cut mixes with the replacement of bytes.
    std::string out = DialogText::plain(c.in, 100, c.multiline);
    EXPECT_EQ(out, c.out) << c.name;
    EXPECT_TRUE(g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) << c.name;
  }
}

// The ellipsis counts towards the bound: six characters at a bound of 5 keep four and the
// ellipsis. A text of exactly the bound is left whole, and a bound of 0 gives an empty string
// without even the ellipsis.
TEST(DialogText, CutsLongTextsToTheirBoundWithAnEllipsis) {
  const std::string ellipsis(DialogText::kEllipsis);
  struct Case {
    const char* name;
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"shorter", "abc", 5, "abc"},
      {"exactly the bound", "abcde", 5, "abcde"},
      {"one over", "abcdef", 5, "abcd" + ellipsis},
      {"multi-byte characters count once", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", 3,
       "\u00e9\u00e9" + ellipsis},
      {"no room at all", "abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DialogText::plain(c.in, c.max), c.out) << c.name;

  // A page-sized text: 100 KB of four-byte characters and bad bytes comes out at the bound.
  std::string huge;
  while (huge.size() < 100 * 1024) huge += "\U0001F600\xff";
  // Each round added five bytes that become two characters, the emoji and a replacement, so 20480
  // rounds give 40960 characters. The cut leaves 3999 of them and the ellipsis, and must not split
  // a four-byte character.
  std::string out = DialogText::plain(huge, 4000, true);
  EXPECT_EQ(characters(out), 4000u);
  EXPECT_EQ(out.substr(out.size() - ellipsis.size()), ellipsis);
  EXPECT_TRUE(g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr));
}

// A value of another type reads as empty and is not turned into text, so the number 3 does not
// become "3". The same holds when the fields are themselves an array or a bare string, where a
// lookup by key has nothing to look in.
TEST(DialogText, ReadsOnlyStringFields) {
  nlohmann::json fields = {{"title", "Hi"}, {"number", 3}, {"list", {"a"}}, {"none", nullptr}};
  EXPECT_EQ(DialogText::field(fields, "title", 10), "Hi");
  for (const char* key : {"number", "list", "none", "absent"})
    EXPECT_EQ(DialogText::field(fields, key, 10), "") << key;
  EXPECT_EQ(DialogText::field(nlohmann::json::array({"title"}), "title", 10), "");
  EXPECT_EQ(DialogText::field("title", "title", 10), "");
}
