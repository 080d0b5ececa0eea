// URLs from outside the app (a later launch, the desktop's scheme handler) before they enter it.
#include <gtest/gtest.h>

#include "host/desktop/DesktopIdentity.h"
#include "host/desktop/IncomingURL.h"

namespace {

const std::set<std::string> kSchemes{"corvel", "wx5f3c9a0b7e2d41c6"};

std::string repeatedIdentityText(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// An accepted URL comes back exactly as given, upper case included. The scheme must match as a
// whole, which is why "corvelx" is refused. The longest case has nine bytes of prefix before
// kMaxLength letters, so it is over the limit by nine.
TEST(IncomingURL, AcceptsDeclaredSchemesAndRefusesTheRestWithAReason) {
  struct Case {
    std::string url;
    bool accepted;
    std::string reasonHas;
  } cases[] = {
      {"corvel://x", true, ""},
      {"CORVEL://open?id=1", true, ""},
      {"wx5f3c9a0b7e2d41c6://pay/?ret=0", true, ""},
      {"https://example.com/", false, "does not declare"},
      {"corvelx://x", false, "does not declare"},
      {"", false, "empty"},
      {"corvel", false, "not a URL"},
      {"corvel://a b", false, "spaces"},
      {std::string("corvel://\x01x"), false, "control"},
      {"corvel://\xe4\xbd\xa0", false, "control"},
      {"corvel://" + std::string(IncomingURL::kMaxLength, 'a'), false, "bytes"},
  };
  for (const auto& c : cases) {
    // The trace shows at most 40 bytes, as one case is longer than kMaxLength.
    SCOPED_TRACE(c.url.substr(0, 40));
    auto r = IncomingURL::check(c.url, kSchemes);
    // This must stop the test on a mismatch, because the lines below read value() or error()
    // according to the expected outcome.
    ASSERT_EQ(static_cast<bool>(r), c.accepted) << (r ? "" : r.error());
    if (c.accepted) {
      EXPECT_EQ(r.value(), c.url);
    } else {
      EXPECT_NE(r.error().find(c.reasonHas), std::string::npos) << r.error();
      // A refusal is one printable line, however long or odd the URL.
      EXPECT_LT(r.error().size(), 200u);
      for (unsigned char ch : r.error()) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f);
    }
  }
}

TEST(DesktopIdentity, ComesFromTheBundleWithUsableFallbacks) {
  struct Case {
    const char* name;
    nlohmann::json info;
    std::string applicationId, displayName;
    std::set<std::string> schemes;
  } cases[] = {
      {"the demo's",
       {{"CFBundleIdentifier", "com.corvel.mobile"},
        {"CFBundleDisplayName", "Corvel"},
        {"CFBundleURLTypes", {{{"CFBundleURLSchemes", {"Corvel", "wx1"}}}}}},
       "com.corvel.mobile",
       "Corvel",
       {"corvel", "wx1"}},
      {"name from CFBundleName",
       {{"CFBundleIdentifier", "a.b"}, {"CFBundleName", "N"}},
       "a.b",
       "N",
       {}},
      {"characters a bus name refuses",
       {{"CFBundleIdentifier", "com.9lives.my app+"}},
       "com._9lives.my_app_",
       "App",
       {}},
      {"a single element", {{"CFBundleIdentifier", "corvel"}}, "app.corvel.App", "App", {}},
      {"mistyped",
       {{"CFBundleIdentifier", 7}, {"CFBundleDisplayName", nullptr}},
       "app.corvel.App",
       "App",
       {}},
      {"not a dictionary", nlohmann::json::array(), "app.corvel.App", "App", {}},
      // The name goes out on the bus, bounded to 256 bytes: whole characters, valid UTF-8.
      {"86 three-byte characters",
       {{"CFBundleIdentifier", "a.b"},
        {"CFBundleDisplayName", repeatedIdentityText("\xE6\xB5\x8B", 86)}},
       "a.b",
       repeatedIdentityText("\xE6\xB5\x8B", 85),
       {}},
      {"65 four-byte characters",
       {{"CFBundleIdentifier", "a.b"},
        {"CFBundleDisplayName", repeatedIdentityText("\xF0\x9F\x98\x80", 65)}},
       "a.b",
       repeatedIdentityText("\xF0\x9F\x98\x80", 64),
       {}},
      {"a two-byte character across the bound",
       {{"CFBundleIdentifier", "a.b"}, {"CFBundleDisplayName", std::string(255, 'n') + "\xC3\xA9"}},
       "a.b",
       std::string(255, 'n'),
       {}},
      {"bytes that are not UTF-8",
       {{"CFBundleIdentifier", "a.b"}, {"CFBundleDisplayName", "Cor\xFFvel\xE6\xB5"}},
       "a.b",
       "Cor\xEF\xBF\xBDvel\xEF\xBF\xBD",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto identity = DesktopIdentity::fromInfo(c.info);
    EXPECT_EQ(identity.applicationId, c.applicationId);
    EXPECT_EQ(identity.windowClass, c.applicationId);
    EXPECT_EQ(identity.displayName, c.displayName);
    EXPECT_EQ(identity.schemes, c.schemes);
  }
  EXPECT_LE(DesktopIdentity::busName(std::string(600, 'a') + ".b." + std::string(300, 'c')).size(),
            255u);
}

}  // namespace
