#include <gtest/gtest.h>

#include "platform/foundation/AppOrigin.h"

namespace {

TEST(AppOrigin, TheAppHostIsDecidedOnTheParsedURL) {
  struct Case {
    const char* url;
    bool appHost;
    bool servable;
  };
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

TEST(AppOrigin, OnlyTheExactOriginMayCallTheBridge) {
  EXPECT_TRUE(AppOrigin::mayCallBridge("http://app.localhost"));
  for (const char* other :
       {"http://app.localhost:80", "http://u@app.localhost", "https://app.localhost",
        "http://APP.localhost", "http://app.localhost/", "null", ""})
    EXPECT_FALSE(AppOrigin::mayCallBridge(other)) << other;
}

}  // namespace
