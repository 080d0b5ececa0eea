/*
 * Checks PropertyList from the outside: values go through serialize and parse in both formats,
 * hand-made bytes go straight into parse, and files go through writeFile and readFile. parse is
 * given bytes alone and finds the format itself, so a format is named just when writing. everyKind
 * supplies the shared sample for the two-format round trip and for the file test.
 * binaryListOfOneEntry builds small binary lists byte by byte, which lets a test feed in text that
 * it could not get from the serializer with certainty. Bad input is expected to come back as an
 * empty optional.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <regex>

#include "StoreFixture.h"
#include "platform/foundation/PropertyList.h"

namespace {

using nlohmann::json;
using Format = PropertyList::Format;

// Covers the value kinds with their edges: empty text, data, list and dictionary, both ends of the
// signed 64-bit range, a real without a fraction, markup characters and text outside ASCII. A kind
// added here is at once checked in both formats and through a file.
json everyKind() {
  return json{
      {"text", "推送 <token> & \"quotes\""},
      {"empty", ""},
      {"zero", 0},
      {"negative", -5},
      {"largest", std::numeric_limits<std::int64_t>::max()},
      {"smallest", std::numeric_limits<std::int64_t>::min()},
      {"real", 3.25},
      {"negativeReal", -0.5},
      {"hugeReal", 1e300},
      {"wholeReal", 2.0},
      {"yes", true},
      {"no", false},
      {"bytes", json::binary({0x00, 0xff, 0x10, 0x3c})},
      {"noBytes", json::binary({})},
      {"when", PropertyList::date(1797173385)},
      {"list", json::array({1, "two", json::array({3.5}), json{{"four", false}}})},
      {"emptyList", json::array()},
      {"nested", json{{"inner", json{{"deeper", "value"}}}, {"emptyDict", json::object()}}},
  };
}

// The parameter is the format to write, so each TEST_P below runs once for XML and once for
// binary.
class PropertyListFormats : public ::testing::TestWithParam<Format> {};

TEST_P(PropertyListFormats, EveryValueKindSurvivesARoundTrip) {
  json original = everyKind();
  auto parsed = PropertyList::parse(PropertyList::serialize(original, GetParam()));
  ASSERT_TRUE(parsed.has_value());
  // json compares an integer and a float by value, so this check would still pass if 2.0 came back
  // as 2. The type checks that follow catch that.
  EXPECT_EQ(*parsed, original);
  // A whole real must stay a real, or it would come back from the next read as an integer.
  EXPECT_TRUE((*parsed)["wholeReal"].is_number_float());
  EXPECT_TRUE((*parsed)["negative"].is_number_integer());
}

TEST_P(PropertyListFormats, NullsAreLeftOut) {
  // A null in a dictionary takes its key with it. A null in an array closes up the gap: [1, null,
  // 2] is read back as [1, 2], so the 2 moves from index 2 to index 1.
  json withNulls = {{"kept", 1}, {"gone", nullptr}, {"list", json::array({1, nullptr, 2})}};
  auto parsed = PropertyList::parse(PropertyList::serialize(withNulls, GetParam()));
  ASSERT_TRUE(parsed.has_value());
  // The extra parentheses keep the macro from splitting the braced json at its commas.
  EXPECT_EQ(*parsed, (json{{"kept", 1}, {"list", json::array({1, 2})}}));
}

INSTANTIATE_TEST_SUITE_P(Both, PropertyListFormats, ::testing::Values(Format::XML, Format::Binary),
                         [](const auto& param) {
                           // The returned text becomes the end of the test's name, where spaces
                           // and punctuation are not allowed. Both branches build a std::string so
                           // that the lambda has one return type.
                           return param.param == Format::XML ? std::string("XML")
                                                             : std::string("Binary");
                         });

TEST(PropertyList, BinaryDatesKeepTheirFractionOnBothSidesOf2001) {
  const double cases[] = {978307200.25,   978307300.5, 978307100.75, 978307099.25,
                          1797173385.125, 0.0,         -86400.5};
  for (double seconds : cases) {
    SCOPED_TRACE(seconds);
    json wrapped = {{"d", PropertyList::date(seconds)}};
    auto parsed = PropertyList::parse(PropertyList::serialize(wrapped, Format::Binary));
    ASSERT_TRUE(parsed.has_value());
    ASSERT_TRUE(PropertyList::isDate((*parsed)["d"]));
    // A double near 1.8e9 has steps of about 2.4e-7, so adding and taking away the 2001 offset may
    // cost a step or so. The tolerance allows for that and still catches a lost fraction.
    EXPECT_NEAR(PropertyList::dateSeconds((*parsed)["d"]), seconds, 1e-6);
  }
}

TEST(PropertyList, XmlShowsDatesAndDataInTheirOwnElements) {
  // With no format named, serialize writes XML. The bytes 'h' and 'i' are aGk= in base64, and the
  // pattern below allows white space around it, so line breaks in the element do not matter.
  std::string xml = PropertyList::serialize(
      json{{"d", PropertyList::date(1797173385)}, {"b", json::binary({'h', 'i'})}});
  EXPECT_NE(xml.find("<date>2026-12-13T14:49:45Z</date>"), std::string::npos) << xml;
  EXPECT_TRUE(std::regex_search(xml, std::regex(R"(<data>\s*aGk=\s*</data>)"))) << xml;
}

TEST(PropertyList, ReadsAHandWrittenXmlFile) {
  // There is no DOCTYPE line, and parse has to do without it. 0.125 has an exact binary form, so
  // the comparison below needs no tolerance.
  const char* xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>CFBundleIdentifier</key><string>com.example.app</string>
  <key>Count</key><integer>-42</integer>
  <key>Ratio</key><real>0.125</real>
  <key>On</key><true/>
  <key>Orientations</key><array><string>UIInterfaceOrientationPortrait</string></array>
</dict></plist>)";
  auto parsed = PropertyList::parse(xml);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, (json{{"CFBundleIdentifier", "com.example.app"},
                           {"Count", -42},
                           {"Ratio", 0.125},
                           {"On", true},
                           {"Orientations", json::array({"UIInterfaceOrientationPortrait"})}}));
}

TEST(PropertyList, RejectsWhatIsNotAPropertyList) {
  // The broken inputs fail at different depths: nothing at all, plain text, XML that ends inside a
  // dictionary, a right binary header with too few bytes for a trailer, and another format
  // altogether.
  const char* cases[] = {
      "",
      "not a property list",
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>",
      "bplist00\x01\x02",
      "{\"json\": true}",
  };
  for (const char* bytes : cases) {
    SCOPED_TRACE(bytes);
    // The bytes are passed as a C string, which works here because no case holds a NUL. Input with
    // one needs an explicit length, as in the U+0000 test.
    EXPECT_FALSE(PropertyList::parse(bytes).has_value());
  }
}

// A binary list of one dictionary with one entry; each text is UTF-16 (big-endian units) when
// it is given as units, otherwise ASCII.
std::string binaryListOfOneEntry(const std::u16string& key, const std::u16string& value) {
  auto text = [](const std::u16string& units) {
    bool ascii = std::all_of(units.begin(), units.end(), [](char16_t c) { return c < 0x80; });
    // The high half of the marker byte gives the kind, 5 for ASCII and 6 for UTF-16, and the low
    // half gives the number of units. u"k" starts with 0x51 and four UTF-16 units with 0x64. Texts
    // must stay under 15 units, because a low half of 15 announces a separate length.
    std::string out(1, static_cast<char>((ascii ? 0x50 : 0x60) | units.size()));
    for (char16_t c : units) {
      if (!ascii) out += static_cast<char>(c >> 8);
      out += static_cast<char>(c & 0xff);
    }
    return out;
  };
  std::string bytes = "bplist00";
  // 0xd1 is a dictionary with one pair, followed by the index of its key (1) and of its value (2)
  // in this array. Changing the order of the objects breaks these references.
  std::string objects[] = {std::string("\xd1\x01\x02", 3), text(key), text(value)};
  std::string offsets;
  for (const auto& object : objects) {
    // The offset is noted before the object is added, so it points at the marker byte. The
    // dictionary lies at 8, just after the header, and the key at 11. One byte per offset is
    // enough only while the list stays this short.
    offsets += static_cast<char>(bytes.size());
    bytes += object;
  }
  // Taken before the offsets are appended, since it must be the place where the table starts. For
  // the key u"k" and a value of four UTF-16 units it is 8 + 3 + 2 + 9 = 22.
  const auto tableAt = static_cast<char>(bytes.size());
  bytes += offsets;
  // Trailer: offset and reference sizes, object count, top object, offset table position.
  bytes += std::string(6, '\0') + "\x01\x01" + std::string(7, '\0') + "\x03" +
           std::string(8, '\0') + std::string(7, '\0') + tableAt;
  return bytes;
}

TEST(PropertyList, TextHoldingUPlus0000IsRefusedNotFatal) {
  // The library aborts the process when such a text is read out of it.
  struct Case {
    const char* what;
    std::u16string key, value;
  };
  const Case cases[] = {
      {"value", u"k", std::u16string(u"v\u00e9\0x", 4)},
      {"key", std::u16string(u"\u00e9\0b", 3), u"v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(PropertyList::parse(binaryListOfOneEntry(c.key, c.value)).has_value());
  }
  using namespace std::string_literals;
  // The s suffix keeps the whole length. As a C string the input would end after "a" and be
  // refused as cut-off XML, which would prove nothing about the NUL.
  EXPECT_FALSE(
      PropertyList::parse("<plist><dict><key>k</key><string>a\0b</string></dict></plist>"s));
  // The same list without the NUL reads as it should.
  auto plain = PropertyList::parse(binaryListOfOneEntry(u"\u00e9b", u"v\u00e9x"));
  ASSERT_TRUE(plain.has_value());
  // The text is stored as UTF-16 and read back as UTF-8, so the unit 0x00e9 is compared as the two
  // bytes c3 a9.
  EXPECT_EQ(*plain, (json{{"\u00e9b", "v\u00e9x"}}));
}

TEST(PropertyList, UnsignedBeyondTheSignedRangeIsKeptAsAReal) {
  json big = {{"n", std::numeric_limits<std::uint64_t>::max()}};
  auto parsed = PropertyList::parse(PropertyList::serialize(big));
  ASSERT_TRUE(parsed.has_value());
  ASSERT_TRUE((*parsed)["n"].is_number_float());
  // 2^64 - 1 has no exact double. Both the value read and this literal round to 2^64, so the last
  // digits are not kept.
  EXPECT_DOUBLE_EQ((*parsed)["n"].get<double>(), 18446744073709551615.0);
}

TEST(PropertyList, OrderedDictionariesKeepTheirKeyOrder) {
  // A plain json object sorts its keys, giving MIMEType, textEncodingName, time. The order used
  // here differs from that, so a serializer that went through plain json would fail.
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  value["time"] = "1.5";
  value["MIMEType"] = "text/html";
  value["textEncodingName"] = "utf-8";
  const std::string xml = PropertyList::serializeOrdered(value);
  const auto time = xml.find("<key>time</key>");
  const auto mime = xml.find("<key>MIMEType</key>");
  const auto encoding = xml.find("<key>textEncodingName</key>");
  // One check for npos is enough: npos is the largest value, so a missing time or MIMEType key
  // fails one of the comparisons below, but a missing last key would pass them.
  ASSERT_NE(encoding, std::string::npos);
  EXPECT_LT(time, mime);
  EXPECT_LT(mime, encoding);
  // Dumping and parsing again turns the ordered value into plain json, so this compares the
  // contents without regard to order.
  EXPECT_EQ(PropertyList::parse(xml), json::parse(value.dump()));
}

class PropertyListFiles : public StoreFixture {};

TEST_F(PropertyListFiles, WriteThenReadAFile) {
  auto path = root_ / "sub" / "values.plist";
  // The folder "sub" does not exist yet, so writeFile has to create it.
  ASSERT_TRUE(PropertyList::writeFile(path, everyKind(), Format::Binary));
  EXPECT_EQ(readText(path).rfind("bplist00", 0), 0u);
  auto read = PropertyList::readFile(path);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, everyKind());
  // The folder must hold the finished file and nothing else, such as a leftover temporary one.
  EXPECT_EQ(names(root_ / "sub"), std::vector<std::string>{"values.plist"});
  EXPECT_FALSE(PropertyList::readFile(root_ / "missing.plist").has_value());
}

}  // namespace
