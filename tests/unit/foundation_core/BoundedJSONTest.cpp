#include <gtest/gtest.h>

#include "platform/foundation/BoundedJSON.h"

namespace {

std::string nestedArrays(int levels, std::string_view inside = "") {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(inside) +
         std::string(static_cast<std::size_t>(levels), ']');
}

std::string nestedObjects(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "{\"k\":";
  text += "1";
  text += std::string(static_cast<std::size_t>(levels), '}');
  return text;
}

std::string wide(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += "[[]],";
  return text + "[]]";
}

TEST(BoundedJSON, NestingUpToTheBoundIsReadAndDeeperIsRefused) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"7", true},
      {nestedArrays(1), true},
      {nestedArrays(64), true},
      {nestedArrays(65), false},
      {nestedArrays(100000), false},
      {nestedObjects(64), true},
      {nestedObjects(65), false},
      {std::string("[").append(nestedObjects(63)).append("]"), true},
      {std::string("[").append(nestedObjects(64)).append("]"), false},
      // A deep part refuses the whole, even after shallow siblings.
      {"[1,2,{\"a\":[]}," + nestedArrays(65) + "]", false},
      // Only the deepest point counts, not how many arrays there are.
      {wide(1000), true},
  };
  for (const auto& c : cases) {
    auto value = ns::parseJSON(c.text);
    EXPECT_EQ(!value.is_discarded(), c.accepted) << c.text.substr(0, 80);
  }
}

TEST(BoundedJSON, BracketsInsideStringsAreNotLevels) {
  const std::string brackets(1000, '[');
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"\"" + brackets + "\"", true},
      {"[\"" + brackets + "\", {\"" + brackets + "\": 1}]", true},
      // An escaped quote does not end the string, so the brackets after it are still text.
      {"[\"a\\\"" + brackets + "\"]", true},
      // An escaped backslash does end it before the quote: what follows is structure again.
      {"[\"a\\\\\"," + nestedArrays(65) + "]", false},
      // \u0022 is a quote only once parsed, so it opens or closes nothing here.
      {"[\"\\u0022" + brackets + "\"]", true},
  };
  for (const auto& c : cases) {
    auto value = ns::parseJSON(c.text);
    EXPECT_EQ(!value.is_discarded(), c.accepted) << c.text.substr(0, 80);
  }
  EXPECT_EQ(ns::parseJSON("[\"" + brackets + "\"]")[0].get<std::string>(), brackets);
}

TEST(BoundedJSON, MalformedTextIsDiscardedAndNeverThrows) {
  const std::string cases[] = {
      "",         "[",     "]]]]]]",
      "{\"a\":}", "[1,]",  "\"open",
      "nul\0l",   "[\"\\", std::string("[\0]", 3),
      "\xff\xfe",
  };
  for (const auto& text : cases) EXPECT_TRUE(ns::parseJSON(text).is_discarded()) << text;
}

TEST(BoundedJSON, TheDepthCountStopsJustAboveTheBound) {
  EXPECT_EQ(ns::JSONNestingDepth(nestedArrays(3)), 3);
  EXPECT_EQ(ns::JSONNestingDepth("[[],[[]],{}]"), 3);
  EXPECT_EQ(ns::JSONNestingDepth("\"[[[\""), 0);
  EXPECT_EQ(ns::JSONNestingDepth(nestedArrays(100000), 10), 11);
  EXPECT_TRUE(ns::parseJSON(nestedArrays(5), 4).is_discarded());
  EXPECT_FALSE(ns::parseJSON(nestedArrays(4), 4).is_discarded());
}

}  // namespace
