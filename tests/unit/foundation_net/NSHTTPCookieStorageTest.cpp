/*
 * Checks the cookie jar from reading a Set-Cookie header to sending a Cookie header back. The
 * parser is tested alone against a fixed time; the other tests feed headers to a jar and look at
 * what it stores or sends for a URL. Jars made with an empty path serve the matching, replacing
 * and policy tests, while those given a file are closed and reopened to see what was saved. The
 * last tests write the JSON file by hand, to see how a jar copes with contents it would not have
 * written itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/foundation/NSHTTPCookieStorage.h"
#include "support/DeviceSandbox.h"

namespace {

Ref<NSURL> url(const std::string& text) {
  return NSURL::URLWithString(text);
}

// The parser takes the current time as an argument, so expiry can be checked exactly: Max-Age=60
// must give 1,700,000,060.
constexpr long long kNow = 1'700'000'000;

// Without a Path, the cookie gets the folder of the request path: "/cart/view" gives "/cart". A
// relative path falls back to the same default. Without a Domain it stays tied to the one host.
TEST(NSHTTPCookieStorageTest, ParsesAttributes) {
  auto from = url("http://www.shop.example.com/cart/view?x=1");
  // Refused rows stop after the flag and leave the rest to the defaults. The fields are filled by
  // position, so a new one belongs at the end.
  struct Case {
    const char* header;
    bool accepted;
    const char* name = "";
    const char* value = "";
    const char* domain = "";
    bool hostOnly = true;
    const char* path = "";
    long long expires = -1;  // -1: session
    bool secure = false;
  };
  // Max-Age wins over Expires when both are given. Max-Age=0 becomes kNow - 1, a time already
  // past, which later makes the jar drop the cookie. A Domain must cover the sending host at a
  // dot, so "ample.com" fails, and a bare "com" is too wide.
  const Case cases[] = {
      {"sid=abc", true, "sid", "abc", "www.shop.example.com", true, "/cart"},
      {" sid = a=b ; Path=/; Secure; HttpOnly", true, "sid", "a=b", "www.shop.example.com", true,
       "/", -1, true},
      {"t=1; Domain=.Example.com; path=/x", true, "t", "1", "example.com", false, "/x"},
      {"t=1; Max-Age=60", true, "t", "1", "www.shop.example.com", true, "/cart", kNow + 60},
      {"t=1; Max-Age=0", true, "t", "1", "www.shop.example.com", true, "/cart", kNow - 1},
      // Past the end of time: kept for as long as there is, not wrapped round into the past.
      {"t=1; Max-Age=99999999999999999999", true, "t", "1", "www.shop.example.com", true, "/cart",
       std::numeric_limits<long long>::max()},
      {"t=1; Expires=Wed, 09 Jun 2100 10:18:14 GMT", true, "t", "1", "www.shop.example.com", true,
       "/cart", 4116219494},
      {"t=1; Max-Age=10; Expires=Wed, 09 Jun 2100 10:18:14 GMT", true, "t", "1",
       "www.shop.example.com", true, "/cart", kNow + 10},
      {"t=1; path=relative", true, "t", "1", "www.shop.example.com", true, "/cart"},
      {"t=1; Domain=other.com", false},
      {"t=1; Domain=com", false},
      {"t=1; Domain=ample.com", false},
      {"novalue", false},
      {"=v", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto cookie = NSHTTPCookieStorage::parseSetCookie(c.header, *from, kNow);
    ASSERT_EQ(cookie.has_value(), c.accepted);
    // The assertion above has matched acceptance, so an absent cookie here is a row meant to be
    // refused.
    if (!cookie) continue;
    EXPECT_EQ(cookie->name, c.name);
    EXPECT_EQ(cookie->value, c.value);
    EXPECT_EQ(cookie->domain, c.domain);
    EXPECT_EQ(cookie->hostOnly, c.hostOnly);
    EXPECT_EQ(cookie->path, c.path);
    EXPECT_EQ(cookie->expires.value_or(-1), c.expires);
    EXPECT_EQ(cookie->secure, c.secure);
  }
}

TEST(NSHTTPCookieStorageTest, SendsOnlyMatchingCookiesMostSpecificPathFirst) {
  // The inner braces matter: with round brackets throughout, this line would declare a function
  // instead of a jar.
  NSHTTPCookieStorage jar{std::filesystem::path()};
  // Deliberately not in sending order: "deep" is set second but must come first for its longer
  // path. Cookies with equally long paths keep the order in which they were set.
  jar.setCookiesFromHeaders({"root=1; Path=/", "deep=2; Path=/a/b", "host=3; Path=/",
                             "wide=4; Domain=example.com; Path=/", "sec=5; Secure; Path=/"},
                            *url("https://www.example.com/a/b/c"), nullptr);
  struct Case {
    const char* url;
    const char* header;  // nullptr: no Cookie header
  };
  // A path matches at a slash: "/a/b" covers "/a/b/c" but not "/a/bc". The host-only cookies stay
  // with www, "wide" reaches the parent domain and its subdomains, and "sec" needs https.
  const Case cases[] = {
      {"https://www.example.com/a/b/c", "deep=2; root=1; host=3; wide=4; sec=5"},
      {"http://www.example.com/a/b", "deep=2; root=1; host=3; wide=4"},
      {"http://www.example.com/a/bc", "root=1; host=3; wide=4"},
      {"http://WWW.Example.com/", "root=1; host=3; wide=4"},
      {"http://api.example.com/", "wide=4"},
      {"http://example.com/", "wide=4"},
      {"http://badexample.com/", nullptr},
      {"http://127.0.0.1/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto header = jar.cookieHeaderForURL(*url(c.url));
    if (!c.header) {
      EXPECT_FALSE(header) << *header;
    } else {
      EXPECT_EQ(header.value_or("<none>"), c.header);
    }
  }
}

TEST(NSHTTPCookieStorageTest, ReplacesAndDeletesByNameDomainAndPath) {
  NSHTTPCookieStorage jar{std::filesystem::path()};
  auto site = url("http://example.com/");
  // Same name but different paths, "/" and "/other", so these are two cookies. The next "a=3"
  // replaces the first alone.
  jar.setCookiesFromHeaders({"a=1", "a=2; Path=/other"}, *site, nullptr);
  jar.setCookiesFromHeaders({"a=3"}, *site, nullptr);
  EXPECT_EQ(jar.cookies().size(), 2u);
  EXPECT_EQ(jar.cookieHeaderForURL(*site), "a=3");
  // An expiry in the past deletes the matching cookie; the one under "/other" remains, which is
  // why one is left in the jar.
  jar.setCookiesFromHeaders({"a=gone; Expires=Thu, 01 Jan 1970 00:00:01 GMT"}, *site, nullptr);
  EXPECT_FALSE(jar.cookieHeaderForURL(*site));
  EXPECT_EQ(jar.cookies().size(), 1u);
}

TEST(NSHTTPCookieStorageTest, AcceptPolicy) {
  auto page = url("http://www.example.com/index.html");
  struct Case {
    NSHTTPCookieAcceptPolicy policy;
    const char* from;
    bool fromPage;  // whether the request carries the page as its main document
    bool kept;
  };
  const Case cases[] = {
      {NSHTTPCookieAcceptPolicyAlways, "http://ads.other.net/p", true, true},
      {NSHTTPCookieAcceptPolicyNever, "http://www.example.com/", false, false},
      {NSHTTPCookieAcceptPolicyOnlyFromMainDocumentDomain, "http://img.example.com/a", true, true},
      {NSHTTPCookieAcceptPolicyOnlyFromMainDocumentDomain, "http://ads.other.net/p", true, false},
      {NSHTTPCookieAcceptPolicyOnlyFromMainDocumentDomain, "http://ads.other.net/", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    NSHTTPCookieStorage jar{std::filesystem::path()};
    jar.setCookieAcceptPolicy(c.policy);
    EXPECT_EQ(jar.cookieAcceptPolicy(), c.policy);
    jar.setCookiesFromHeaders({"k=v"}, *url(c.from), c.fromPage ? page.get() : nullptr);
    EXPECT_EQ(jar.cookies().size(), c.kept ? 1u : 0u);
  }
}

TEST(NSHTTPCookieStorageTest, PersistentCookiesOutliveTheJarSessionOnesDoNot) {
  DeviceSandbox sandbox;
  auto file = sandbox.folder() / "cookies.json";
  auto site = url("http://example.com/");
  {
    // The inner scope ends this jar first, so the reopened one can know its cookies from the file
    // alone.
    NSHTTPCookieStorage jar(file);
    jar.setCookiesFromHeaders({"session=1", "kept=2; Max-Age=3600", "brief=3; Max-Age=3600"}, *site,
                              nullptr);
    jar.setCookiesFromHeaders({"brief=x; Max-Age=0"}, *site, nullptr);
  }
  ASSERT_TRUE(std::filesystem::exists(file));
  NSHTTPCookieStorage reopened(file);
  EXPECT_EQ(reopened.cookieHeaderForURL(*site), "kept=2");
  reopened.deleteAllCookies();
  // A further jar on the same file shows that the deletion reached the disk, not just memory.
  EXPECT_TRUE(NSHTTPCookieStorage(file).cookies().empty());
}

// JSON text has to be valid UTF-8, and the bytes 0xE9 and 0xFF here are not, so they must survive
// a form that JSON can hold and come back the same.
TEST(NSHTTPCookieStorageTest, CookieBytesThatAreNotUTF8GoBackToTheServerUnchanged) {
  DeviceSandbox sandbox;
  auto file = sandbox.folder() / "cookies.json";
  auto site = url("http://example.com/");
  {
    NSHTTPCookieStorage jar(file);
    jar.setCookiesFromHeaders({"k\xe9=\xff\x01v; Max-Age=3600"}, *site, nullptr);
  }
  EXPECT_EQ(NSHTTPCookieStorage(file).cookieHeaderForURL(*site), "k\xe9=\xff\x01v");
}

TEST(NSHTTPCookieStorageTest, StoredEntriesOfTheWrongShapeAreSkipped) {
  DeviceSandbox sandbox;
  auto file = sandbox.folder() / "cookies.json";
  auto site = url("http://example.com/");
  std::filesystem::create_directories(file.parent_path());
  const std::string far = "4102444800";  // 2100
  // Of five entries two survive. The bare number, the numeric name and the textual expiry cost
  // their entries; "a" has a wrong value, a wrong secure flag and no path, yet is kept with an
  // empty value and sent over http.
  std::ofstream(file) << "[1, {\"name\":5,\"domain\":\"example.com\",\"expires\":" << far
                      << "}, {\"name\":\"a\",\"value\":[],\"domain\":\"example.com\","
                         "\"secure\":\"yes\",\"expires\":"
                      << far
                      << "}, {\"name\":\"b\",\"value\":\"2\",\"domain\":\"example.com\","
                         "\"path\":\"/\",\"expires\":\"soon\"}, {\"name\":\"ok\",\"value\":\"1\","
                         "\"domain\":\"example.com\",\"path\":\"/\",\"expires\":"
                      << far << "}]";
  NSHTTPCookieStorage jar(file);
  EXPECT_EQ(jar.cookieHeaderForURL(*site), "a=; ok=1");
}

TEST(NSHTTPCookieStorageTest, AFileNestedPastTheBoundIsNotRead) {
  DeviceSandbox sandbox;
  auto file = sandbox.folder() / "cookies.json";
  std::filesystem::create_directories(file.parent_path());
  // With the outer array the brackets go 65 deep. The valid entry after them is lost too, since
  // the file is refused as a whole.
  std::ofstream(file) << "[" << std::string(64, '[') << std::string(64, ']')
                      << ", {\"name\":\"ok\",\"value\":\"1\",\"domain\":\"example.com\","
                         "\"path\":\"/\",\"expires\":4102444800}]";
  NSHTTPCookieStorage jar(file);
  EXPECT_EQ(jar.cookieHeaderForURL(*url("http://example.com/")), std::nullopt);
}

}  // namespace
