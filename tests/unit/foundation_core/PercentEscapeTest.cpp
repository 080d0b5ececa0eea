// URL text from any text: what stays, what is escaped, and cutting text for log lines.
#include <gtest/gtest.h>

#include "platform/foundation/NSString.h"

namespace {

TEST(PercentEscape, EscapesWhatMayNotStandInAURLBytewise) {
  struct Case {
    std::string text;
    const char* escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"StringReceived:hello", "StringReceived:hello"},
      {"a b", "a%20b"},
      {"你", "%E4%BD%A0"},
      {"-_.!~*'();/?:@&=+$,", "-_.!~*'();/?:@&=+$,"},
      {"#%\"<>[]\\^`{|}", "%23%25%22%3C%3E%5B%5D%5C%5E%60%7B%7C%7D"},
      {std::string("\x00\t\n\x7f", 4), "%00%09%0A%7F"},
      {"\xff\xc3", "%FF%C3"},  // not UTF-8: every byte all the same
      {"%20", "%2520"},        // an escape is text like any other
  };
  for (const auto& c : cases) EXPECT_EQ(ns::addingPercentEscapes(c.text), c.escaped) << c.text;
}

TEST(Abbreviated, CutsAtACharacterBoundary) {
  EXPECT_EQ(ns::abbreviated("short", 5), "short");
  EXPECT_EQ(ns::abbreviated("longer", 4), "long...");
  // "你好" is 6 bytes; a cut after 4 would split the second character.
  EXPECT_EQ(ns::abbreviated("你好", 4), "你...");
  EXPECT_EQ(ns::abbreviated("你好", 2), "...");
}

}  // namespace
