/*
 * Checks how byte strings are carried through JSON and how loosely shaped JSON is read back. Bytes
 * that are valid UTF-8 become a JSON string and others an object, and the reader gives nothing for
 * shapes it does not know. Typed field lookup is just as strict.
 */
#include <gtest/gtest.h>

#include "platform/foundation/JSONBytes.h"

namespace {

TEST(JSONBytes, AnyBytesSurviveAWriteAndReadOfTheJSONText) {
  const std::string cases[] = {
      "",
      "plain",
      "\xe4\xbd\xa0\xe5\xa5\xbd",
      std::string("nul\0inside", 10),
      "\xff\xfe",
      "caf\xe9",       // Latin-1
      "\xed\xa0\x80",  // an encoded surrogate
      "ok then \xc3",  // cut in the middle of a sequence
  };
  for (const auto& bytes : cases) {
    // dump() throws on a string that is not UTF-8, so bytes left unwrapped would fail here, before
    // the read.
    auto text = nlohmann::json{{"v", ns::bytesToJSON(bytes)}}.dump();
    auto back = ns::bytesFromJSON(nlohmann::json::parse(text)["v"]);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, bytes) << text;
  }
}

TEST(JSONBytes, UTF8StaysReadableText) {
  EXPECT_EQ(ns::bytesToJSON("\xe4\xbd\xa0"), nlohmann::json("\xe4\xbd\xa0"));
  EXPECT_TRUE(ns::bytesToJSON("\xff").is_object());
}

TEST(JSONBytes, StoredValuesOfOtherShapesReadAsNothing) {
  // Doubled braces make an object: {{"base64", 3}} is {"base64":3}.
  const nlohmann::json cases[] = {5,
                                  nullptr,
                                  nlohmann::json::array(),
                                  {{"base64", 3}},
                                  {{"base64", "not base64!"}},
                                  {{"other", "eA=="}}};
  for (const auto& value : cases) EXPECT_FALSE(ns::bytesFromJSON(value)) << value.dump();
}

TEST(JSONBytes, DisplayReplacesWhatIsNotText) {
  // U+FFFD, the bytes ef bf bd, takes the place of the ff.
  EXPECT_EQ(ns::displayJSON(nlohmann::json("a\xff")), "\"a\xef\xbf\xbd\"");
}

TEST(JSONBytes, FieldsOfTheWrongTypeReadAsNothing) {
  auto object = nlohmann::json::parse(R"({"s":"x","n":3,"b":true,"f":1.5})");
  EXPECT_EQ(ns::field<std::string>(object, "s"), "x");
  EXPECT_EQ(ns::field<long long>(object, "n"), 3);
  EXPECT_EQ(ns::field<bool>(object, "b"), true);
  EXPECT_EQ(ns::field<double>(object, "f"), 1.5);
  EXPECT_FALSE(ns::field<std::string>(object, "n"));
  EXPECT_FALSE(ns::field<long long>(object, "s"));
  // 1.5 is not cut to 1, nor is 3 below taken for true.
  EXPECT_FALSE(ns::field<long long>(object, "f"));
  EXPECT_FALSE(ns::field<bool>(object, "n"));
  EXPECT_FALSE(ns::field<std::string>(object, "missing"));
  EXPECT_FALSE(ns::field<std::string>(nlohmann::json::array(), "s"));
}

}  // namespace
