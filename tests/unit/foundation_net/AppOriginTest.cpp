/*
 * Checks the rules that tie web pages to the app's own host and to the native bridge. One group of
 * tests sorts parsed URLs into app host, servable and neither, and derives a page's origin from
 * its URL. Another reads configured bridge origins, one entry at a time and then as a whole
 * setting. The results meet in mayCallBridge, which compares an origin's text with the app's own
 * origin and with the list of allowed ones, so both sides must be written in the browser's form.
 */
#include <gtest/gtest.h>

#include "platform/foundation/AppOrigin.h"

namespace {

// Being the app host and being servable are separate answers. Port 8080 or a user name keeps the
// first true but makes the second false, while https fails both. Port 80 is the default for http
// and changes nothing.
TEST(AppOrigin, TheAppHostIsDecidedOnTheParsedURL) {
  struct Case {
    const char* url;
    bool appHost;
    bool servable;
  };
  // The rows with evil.example put the app's name in a longer host, in the path and before the @;
  // in none of them is it the URL's host.
  const Case cases[] = {
      {"http://app.localhost/", true, true},
      {"http://APP.LOCALHOST/index.html", true, true},
      {"http://app.localhost:80/a", true, true},
      {"http://u@app.localhost/e.html", true, false},
      {"http://u:p@app.localhost/", true, false},
      {"http://:p@app.localhost/", true, false},
      {"http://app.localhost:8080/", true, false},
      {"https://app.localhost/", false, false},
      {"http://app.localhost.evil.example/", false, false},
      {"http://evil.example/app.localhost/", false, false},
      {"http://app.localhost@evil.example/", false, false},
      {"about:blank", false, false},
  };
  for (const auto& c : cases) {
    auto url = NSURL::URLWithString(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(AppOrigin::isAppHost(*url), c.appHost) << c.url;
    EXPECT_EQ(AppOrigin::isServable(*url), c.servable) << c.url;
  }
}

// The comparison is on text, with no normalising: even ":80", a trailing slash or capitals are
// refused, though they name the same place as a URL. Callers must pass the origin as a browser
// writes it.
TEST(AppOrigin, OnlyTheExactOriginMayCallTheBridge) {
  EXPECT_TRUE(AppOrigin::mayCallBridge("http://app.localhost"));
  for (const char* other :
       {"http://app.localhost:80", "http://u@app.localhost", "https://app.localhost",
        "http://APP.localhost", "http://app.localhost/", "null", ""})
    EXPECT_FALSE(AppOrigin::mayCallBridge(other)) << other;
}

}  // namespace

namespace {

// Accepted entries come back in lower case, without a trailing slash or default port: ":443" goes,
// ":8443" stays. Plain http passes for the loopback hosts listed here, and the whole host must
// match, so "127.0.0.1.evil.example" is refused.
TEST(AppOrigin, BridgeOriginEntriesAreReadInTheBrowsersForm) {
  struct Case {
    const char* entry;
    const char* origin;  // nullptr: refused
    const char* why;     // part of the refusal
  };
  // The second row beyond ASCII starts with a Cyrillic letter that looks Latin; punycode makes the
  // difference visible.
  const Case cases[] = {
      {"https://m.example.com", "https://m.example.com", nullptr},
      {"https://m.example.com/", "https://m.example.com", nullptr},
      {"HTTPS://M.Example.COM", "https://m.example.com", nullptr},
      {"https://m.example.com:443", "https://m.example.com", nullptr},
      {"https://m.example.com:8443", "https://m.example.com:8443", nullptr},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", nullptr},
      {"http://localhost:3000", "http://localhost:3000", nullptr},
      {"http://[::1]:3000", "http://[::1]:3000", nullptr},
      // A name beyond ASCII is kept as the browser writes it: in punycode.
      {"https://bücher.example", "https://xn--bcher-kva.example", nullptr},
      {"https://аpple.example", "https://xn--pple-43d.example", nullptr},
      {"http://m.example.com", nullptr, "only https"},
      {"http://127.0.0.1.evil.example", nullptr, "only https"},
      {"ftp://m.example.com", nullptr, "only https"},
      {"https://u@m.example.com", nullptr, "no user name"},
      {"https://u:p@m.example.com", nullptr, "no user name"},
      {"https://m.example.com/app", nullptr, "no path"},
      {"https://m.example.com/?a=1", nullptr, "no path"},
      {"https://m.example.com#top", nullptr, "no path"},
      {"https://*.example.com", nullptr, "refused"},
      {"m.example.com", nullptr, "not an origin"},
      {"", nullptr, "not an origin"},
      {"https://", nullptr, "refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto parsed = AppOrigin::parseBridgeOrigin(c.entry);
    if (c.origin) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(*parsed, c.origin);
    } else {
      ASSERT_FALSE(parsed) << *parsed;
      // One line that names the entry and says why.
      EXPECT_EQ(parsed.error().find('\n'), std::string::npos);
      EXPECT_NE(parsed.error().find(std::string("\"") + c.entry + "\""), std::string::npos)
          << parsed.error();
      // Every refused row must fill in why, since find cannot take a null pointer.
      EXPECT_NE(parsed.error().find(c.why), std::string::npos) << parsed.error();
    }
  }
}

// One bad entry refuses the whole setting instead of being dropped, so a mistake cannot go
// unnoticed behind the good entries.
TEST(AppOrigin, TheSettingIsAnArrayOrBlankSeparatedTextAndOneBadEntryRefusesIt) {
  using nlohmann::json;
  struct Case {
    json setting;
    std::vector<std::string> origins;
    const char* error;  // part of the refusal, nullptr when accepted
  };
  // nlohmann's braces decide the type: a flat list of texts becomes an array, while the last row's
  // single pair with a text first becomes an object, hence "not an array". A null setting counts
  // as an empty list.
  const Case cases[] = {
      {nullptr, {}, nullptr},
      {json::array(), {}, nullptr},
      {json{"https://a.example", "https://b.example:8443/"},
       {"https://a.example", "https://b.example:8443"},
       nullptr},
      {" https://a.example\thttps://b.example \n",
       {"https://a.example", "https://b.example"},
       nullptr},
      {"", {}, nullptr},
      {json{"https://a.example", "http://b.example"}, {}, "\"http://b.example\""},
      {json{"https://a.example", 3}, {}, "not a text"},
      {json{{"origin", "https://a.example"}}, {}, "not an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.dump());
    auto parsed = AppOrigin::bridgeOriginsFrom(c.setting);
    if (!c.error) {
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(*parsed, c.origins);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
      // rfind with position 0 tests for a prefix: each refusal starts with the setting's name.
      EXPECT_EQ(parsed.error().rfind("BridgeOrigins", 0), 0u) << parsed.error();
    }
  }
}

// The app's own origin is absent from the list and still passes. The others must match in scheme,
// host and port, with no wildcard for subdomains.
TEST(AppOrigin, AllowedOriginsMatchExactlyAndTheAppsOwnAlways) {
  const AppOrigin::Origins allowed = {"https://m.example.com", "http://127.0.0.1:8080"};
  struct Case {
    const char* origin;
    bool may;
  };
  const Case cases[] = {
      {"http://app.localhost", true},
      {"https://m.example.com", true},
      {"http://127.0.0.1:8080", true},
      {"http://m.example.com", false},           // another scheme
      {"https://m.example.com:8443", false},     // another port
      {"https://a.m.example.com", false},        // a subdomain
      {"https://example.com", false},            // the parent domain
      {"https://u@m.example.com", false},        // never a browser's origin
      {"https://xn--m-example-7ya.com", false},  // a look-alike in punycode
      {"http://127.0.0.1:8081", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AppOrigin::mayCallBridge(c.origin, allowed), c.may) << c.origin;
  // With an empty list the same origin is refused, so permission comes from the argument alone.
  EXPECT_FALSE(AppOrigin::mayCallBridge("https://m.example.com", {}));
}

// Default ports vanish here too, 443 for https and 80 for http, so the result can be compared
// directly with parsed bridge entries. User names and capitals in the URL do not reach the origin.
TEST(AppOrigin, APagesOriginIsItsURLsAsTheBrowserWritesIt) {
  struct Case {
    const char* url;
    const char* origin;
  };
  const Case cases[] = {
      {"http://app.localhost/index.html", "http://app.localhost"},
      {"HTTPS://M.Example.com:443/a?b#c", "https://m.example.com"},
      {"https://m.example.com:8443/", "https://m.example.com:8443"},
      {"http://127.0.0.1:80/", "http://127.0.0.1"},
      {"http://u@app.localhost/", ""},
      {"about:blank", ""},
      {"about:srcdoc", ""},
      {"data:text/html,<p>x</p>", ""},
      {"file:///tmp/a.html", ""},
  };
  for (const auto& c : cases) {
    auto url = NSURL::URLWithString(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(AppOrigin::originOf(*url), c.origin) << c.url;
  }
}

}  // namespace
