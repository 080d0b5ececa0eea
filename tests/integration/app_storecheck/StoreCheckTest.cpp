// The store version check against a loopback lookup server: which answers raise the upgrade
// alert, what the request carries, and what the alert's buttons do.
#include <gtest/gtest.h>

#include <cstdint>

#include "StoreCheckFixture.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/RunLoop.h"

using nlohmann::json;

namespace {

constexpr const char* kStorePage = "https://store.corvel.example/app/id615204873?mt=8";

// The CRC-32 that a gzip trailer carries, worked out bit by bit without a table. The register
// starts as all ones and is inverted at the end, so an empty input gives 0.
std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // Subtracting the low bit from 0 gives a mask: all ones when the bit is 1, so the polynomial
    // is applied, and 0 when it is 0, leaving just the shift.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A gzip member holding the bytes in one stored (uncompressed) deflate block: enough for the
// client's decoder, without a compressor in the tests.
std::string gzipStored(const std::string& bytes) {
  // Gzip and deflate store these numbers lowest byte first: 0x1234 with a count of 2 is written as
  // 0x34, 0x12.
  auto le = [](std::string& out, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  // The fixed ten-byte gzip header. Its flags byte is 0, so no optional fields follow and the
  // deflate data starts right after it.
  std::string out = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, '\xff'};
  out.push_back(1);  // the final block, stored
  auto length = static_cast<std::uint32_t>(bytes.size());
  // A stored block has a 16-bit length, so the input must be at most 65535 bytes to fit in this
  // single block.
  le(out, length, 2);
  // The length is repeated with its bits inverted, which lets a decoder check it: 5 is followed by
  // 0xFFFA.
  le(out, ~length & 0xFFFF, 2);
  out += bytes;
  // The trailer covers the uncompressed bytes: first their CRC, then their length.
  le(out, crc32(bytes), 4);
  le(out, length, 4);
  return out;
}

class StoreCheckTest : public StoreCheckFixture {
 protected:
  // Launching may log lines of its own; clearing them afterwards lets each test count only what
  // its checks write.
  void SetUp() override {
    StoreCheckFixture::SetUp();
    launch();
    log->clear();
  }
  void expectUpgradeAlert() {
    auto alert = sandbox.presenter().last("alert");
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->fields["title"], "版本升级");
    EXPECT_EQ(alert->fields["message"], "");
    // The order matters to the tests that press a button: index 0 is the cancel button, upgrade
    // later, and index 1 is upgrade now.
    EXPECT_EQ(alert->fields["buttons"], json::array({"稍后升级", "马上升级"}));
    EXPECT_EQ(alert->fields["cancelButtonIndex"], 0);
  }
};

// The versions are compared as texts for being different, not for being newer: against our 1.0,
// both 1.0.0 and 0.9 raise the alert. A record whose version is missing or is a number counts as
// different too. The HTTP status plays no part, so a 503 with a listing still alerts, while a 500
// is judged by its body.
TEST_F(StoreCheckTest, OnlyAListedVersionOtherThanOursRaisesTheAlert) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    bool alert;
    const char* logged;  // the one line the answer leaves in the log, if any
  } cases[] = {
      {"same version", 200, listing("1.0", kStorePage), false, nullptr},
      {"extra trailing zero", 200, listing("1.0.0", kStorePage), true, nullptr},
      {"lower version", 200, listing("0.9", kStorePage), true, nullptr},
      {"higher version", 200, listing("1.1", kStorePage), true, nullptr},
      {"empty results", 200, R"({"resultCount":0,"results":[]})", false, nullptr},
      {"no version in the record", 200, R"({"results":[{"trackViewUrl":"https://s.example/a"}]})",
       true, nullptr},
      {"version not a text", 200, R"({"results":[{"version":1.0}]})", true, nullptr},
      {"not JSON", 200, "<html>busy</html>", false, "Version check: the answer is not JSON"},
      {"truncated JSON", 200, R"({"results":[{"version":"2.0")", false,
       "Version check: the answer is not JSON"},
      {"no results", 200, R"({"resultCount":0})", false,
       "Version check: the answer has no results"},
      {"top level a list", 200, R"([{"version":"2.0"}])", false,
       "Version check: the answer has no results"},
      {"results not a list", 200, R"({"results":{"version":"2.0","trackViewUrl":"x"}})", false,
       "Version check: the answer's results are not a list"},
      {"first result not a record", 200, R"({"results":["2.0"]})", false,
       "Version check: the answer's first result is not a record"},
      {"HTTP 500 with a body", 500, "Internal Server Error", false,
       "Version check: the answer is not JSON"},
      {"HTTP 503 with a listing", 503, listing("2.0", kStorePage), true, nullptr},
      {"nested past the bound", 200,
       R"({"results":[{"version":"2.0","more":)" + std::string(70, '[') + std::string(70, ']') +
           "}]}",
       false, "Version check: the answer is not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One launched app serves all the cases, so alerts and log lines from the case before must go
    // before counting.
    sandbox.presenter().clear();
    log->clear();
    answerWith({.status = c.status,
                .headers = {{"Content-Type", "application/json; charset=utf-8"}},
                .body = c.body});
    EXPECT_EQ(sandbox.presenter().count("alert"), c.alert ? 1u : 0u);
    if (c.alert) expectUpgradeAlert();
    EXPECT_EQ(versionCheckLogLines(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_TRUE(log->contains(c.logged));
    }
  }
}

TEST_F(StoreCheckTest, TheAlertKeepsTheAnswersStorePageAddress) {
  answerWith({.body = listing("2.0", kStorePage)});
  EXPECT_EQ(delegate()->trackViewURL(), kStorePage);
  // A store page address that is not a text still leaves the alert standing, but replaces the
  // address kept from the first answer with an empty one.
  answerWith({.body = R"({"results":[{"version":"2.0","trackViewUrl":7}]})"});
  EXPECT_EQ(delegate()->trackViewURL(), "");
  EXPECT_EQ(sandbox.presenter().count("alert"), 2u);
}

TEST_F(StoreCheckTest, AGzippedLatin1AnswerIsDecoded) {
  // "café" in ISO 8859-1 is not UTF-8: read as UTF-8 the answer would not parse.
  std::string body = R"({"results":[{"version":"2.0","trackViewUrl":"https://s.example/caf)"
                     "\xE9"
                     R"("}]})";
  answerWith({.headers = {{"Content-Type", "application/json; charset=ISO-8859-1"},
                          {"Content-Encoding", "gzip"}},
              .body = gzipStored(body)});
  EXPECT_EQ(sandbox.presenter().count("alert"), 1u);
  // The single byte E9 has become the two bytes C3 A9, its UTF-8 form, which shows that the body
  // was unzipped and then converted from the charset named in the header.
  EXPECT_EQ(delegate()->trackViewURL(), "https://s.example/caf\xC3\xA9");
}

TEST_F(StoreCheckTest, EachRedirectIsFollowedToTheAnswer) {
  for (int code : {301, 302, 303, 307}) {
    SCOPED_TRACE(code);
    // The page address carries the status code, so an address left over from the previous round
    // cannot pass for this one's.
    std::string page = "https://store.corvel.example/app/id" + std::to_string(code);
    server.route("/moved", {.body = listing("2.0", page)});
    std::size_t before = server.requestCount("/moved");
    answerWith({.status = code, .headers = {{"Location", "/moved?from=lookup"}}});
    EXPECT_EQ(server.requestCount("/moved"), before + 1);
    EXPECT_EQ(server.lastRequest("/moved")->method, "GET");
    EXPECT_EQ(delegate()->trackViewURL(), page);
  }
  // The presenter is not cleared between rounds, so this is the total: one alert for each of the
  // four codes.
  EXPECT_EQ(sandbox.presenter().count("alert"), 4u);
}

TEST_F(StoreCheckTest, TheRequestCarriesTheAgentEncodingTypeAndCookies) {
  // SetUp emptied the cookie jar, so this is the one cookie the request can carry. Its Path
  // attribute decides where it is sent and is not itself sent.
  auto lookup = NSURL::URLWithString(server.url(kLookupPath));
  NSHTTPCookieStorage::sharedHTTPCookieStorage()->setCookiesFromHeaders({"session=abc; Path=/"},
                                                                        *lookup, nullptr);
  answerWith({.body = listing("1.0", kStorePage)});
  auto sent = server.lastRequest("/lookup");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->method, "GET");
  EXPECT_EQ(sent->target, kLookupPath);
  // The name, version and build number match the values SetUp writes to Info.plist, so changing
  // them there changes this text.
  EXPECT_EQ(sent->headers["user-agent"], "Corvel 1.0 rv:1 (iPhone; iOS 17.0; zh_CN)");
  EXPECT_EQ(sent->headers["accept-encoding"], "gzip");
  EXPECT_EQ(sent->headers["content-type"], "application/json");
  EXPECT_EQ(sent->headers["cookie"], "session=abc");
  EXPECT_TRUE(sent->body.empty());
  // No data for 2000 seconds, not the client's default, before the lookup counts as failed.
  ASSERT_FALSE(delegate()->timeouts.empty());
  for (double timeout : delegate()->timeouts) EXPECT_EQ(timeout, 2000);
}

TEST_F(StoreCheckTest, AFailedLookupShowsNothingAndLogsOneLine) {
  server.route("/huge",
               {.headers = {{"Content-Type", "application/json"}}, .generatedBodyBytes = 5u << 20});
  const std::string cases[] = {
      std::string("http://127.0.0.1:1") + kLookupPath,  // nothing listens
      server.url("/huge"),
      "not a url",
      "ftp://127.0.0.1/lookup",
  };
  for (const auto& url : cases) {
    SCOPED_TRACE(url);
    log->clear();
    // checkAndWait cannot be used here: the answers counter would never move and the wait would
    // run out.
    if (url == "not a url") {
      delegate()->checkVersion(url);  // nothing is started, so nothing answers
    } else {
      checkAndWait(url);
    }
    EXPECT_EQ(versionCheckLogLines(), 1u);
  }
  // Nothing clears the presenter in the loop, so these two counts cover all the addresses
  // together.
  EXPECT_EQ(sandbox.presenter().count("alert"), 0u);
  EXPECT_EQ(sandbox.presenter().count("openURL"), 0u);
}

TEST_F(StoreCheckTest, UpgradeNowOpensTheStorePageAndLaterDoesNothing) {
  // The scheme alone is 5000 characters long, so a log line quoting it whole would break the
  // 200-character limit checked at the end of the loop.
  const std::string longScheme = std::string(5000, 'x') + ":store-app";
  struct Case {
    const char* what;
    std::string body;
    long button;
    const char* opened;  // none: nothing is opened
    bool refused;        // one line says the address's scheme is not opened
  } cases[] = {
      {"upgrade now", listing("2.0", kStorePage), 1, kStorePage, false},
      {"upgrade later", listing("2.0", kStorePage), 0, nullptr, false},
      {"upgrade now, no valid address", listing("2.0", "store page"), 1, nullptr, false},
      {"upgrade now, no address", R"({"results":[{"version":"2.0"}]})", 1, nullptr, false},
      {"the store's own scheme", listing("2.0", "itms-apps://store.example/app/id1"), 1,
       "itms-apps://store.example/app/id1", false},
      {"schemes in capitals", listing("2.0", "ITMS-Apps://store.example/app/id2"), 1,
       "ITMS-Apps://store.example/app/id2", false},
      {"plain http in capitals", listing("2.0", "HTTP://store.example/app/id3"), 1,
       "HTTP://store.example/app/id3", false},
      {"a script", listing("2.0", "javascript:alert(1)"), 1, nullptr, true},
      {"a local file", listing("2.0", "file:///etc/passwd"), 1, nullptr, true},
      {"another application", listing("2.0", "tel:10086"), 1, nullptr, true},
      {"a huge scheme", listing("2.0", longScheme), 1, nullptr, true},
      {"a refused scheme, upgrade later", listing("2.0", "javascript:alert(1)"), 0, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sandbox.presenter().clear();
    answerWith({.body = c.body});
    // Every case raises the alert, even with an address that will be refused: the scheme is judged
    // when the button is pressed, not when the answer arrives.
    ASSERT_EQ(sandbox.presenter().count("alert"), 1u);
    // Cleared between the alert and the press, so a line counted below comes from the button. An
    // address that is not valid opens nothing and logs nothing, unlike a refused scheme, which
    // logs one line.
    log->clear();
    ASSERT_TRUE(sandbox.presenter().answerLast("alert", {{"button", c.button}}));
    RunLoop::main().drain();
    auto opened = sandbox.presenter().ofKind("openURL");
    if (c.opened) {
      ASSERT_EQ(opened.size(), 1u);
      // The address is opened exactly as the store wrote it: capitals in the scheme are accepted
      // and kept.
      EXPECT_EQ(opened[0].fields["url"], c.opened);
    } else {
      EXPECT_TRUE(opened.empty());
    }
    EXPECT_EQ(versionCheckLogLines(), c.refused ? 1u : 0u);
    for (const auto& line : log->lines()) EXPECT_LT(line.size(), 200u) << "the log line is bounded";
  }
}

}  // namespace
