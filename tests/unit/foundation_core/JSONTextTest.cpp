#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/foundation/JSONBytes.h"
#include "platform/foundation/JSONText.h"

namespace {

// Written as text, read back by the JSON library: what was UTF-8 comes back as it was, each byte
// that was not comes back as U+FFFD, and nothing breaks the text around it.
TEST(JSONText, StringsWrittenAsTextReadBackAsTheSameString) {
  const std::string fffd = "\xef\xbf\xbd";
  const struct {
    std::string bytes, readBack;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a \"quoted\" back\\slash /", "a \"quoted\" back\\slash /"},
      {"lines\n\r\ttab\b\f", "lines\n\r\ttab\b\f"},
      {std::string("nul\0\x01\x1f\x7f", 7), std::string("nul\0\x01\x1f\x7f", 7)},
      {"caf\xc3\xa9 \xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x98\x80"},
      {"a\xff"
       "b",
       "a" + fffd + "b"},
      {"caf\xe9", "caf" + fffd},                        // Latin-1
      {"\xed\xa0\x80", fffd + fffd + fffd},             // an encoded surrogate
      {"\xc0\xaf", fffd + fffd},                        // an overlong slash
      {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
      {"ok \xe2\x82", "ok " + fffd + fffd},             // cut at the end
      {"\xe2\x82\"", fffd + fffd + "\""},               // cut before a quote
  };
  for (const auto& c : cases) {
    std::string text = "[1,";
    ns::appendJSONString(text, c.bytes);
    text += "]";
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(text)) << text;
    ASSERT_EQ(parsed.size(), 2u) << text;
    EXPECT_EQ(parsed[1].get<std::string>(), c.readBack) << text;
  }
}

TEST(JSONText, Base64IsAppendedAfterWhatIsThere) {
  const std::string cases[] = {"", "a", "ab", "abc", "abcd", std::string("\xff\x00\xfe", 3)};
  for (const auto& bytes : cases) {
    std::string text = "prefix:";
    ns::appendBase64(text, bytes);
    ASSERT_EQ(text.compare(0, 7, "prefix:"), 0) << text;
    EXPECT_EQ(text.substr(7), ns::base64Encode(bytes));
    EXPECT_EQ(ns::base64Decode(text.substr(7)), bytes) << text;
  }
}

}  // namespace
