// What the browser is told to keep: answers of the URL cache carry a freshness lifetime (the
// bundle's setting), the app's own content and everything left to the network do not.
#include <gtest/gtest.h>

#include "ScriptedConnection.h"
#include "host/RequestInterceptor.h"
#include "platform/foundation/NSURLCache.h"
#include "support/DeviceSandbox.h"

namespace {

// Answers every GET with the same small image.
class AnsweringCache : public NSURLCache {
 public:
  Ref<NSCachedURLResponse> cachedResponseForRequest(const NSURLRequest& request) override {
    if (request.URL()->path() != "/cached.jpg") return nullptr;
    auto response = std::make_shared<NSURLResponse>(request.URL(), "image/jpeg", 3, std::nullopt);
    return std::make_shared<NSCachedURLResponse>(response, NSData::dataWithString("jpg"));
  }
};

std::optional<std::string> headerOf(const nlohmann::json& fulfill, const std::string& name) {
  for (const auto& h : fulfill.value("responseHeaders", nlohmann::json::array()))
    if (h.value("name", "") == name) return h.value("value", "");
  return std::nullopt;
}

class RequestInterceptorTest : public ::testing::Test {
 protected:
  void SetUp() override { NSURLCache::setSharedURLCache(std::make_shared<AnsweringCache>()); }
  void TearDown() override { NSURLCache::setSharedURLCache(nullptr); }

  // The command the request was answered with, under the given lifetime.
  ScriptedConnection::Command answerTo(const std::string& url, std::chrono::seconds maxAge) {
    ScriptedConnection connection;
    RequestInterceptor::Options options;
    options.webContentFolder = sandbox.folder();
    options.loadingThreads = 1;
    options.routedMaxAge = maxAge;
    RequestInterceptor interceptor(connection, options);
    interceptor.requestPaused(
        "s", {{"requestId", "r1"}, {"request", {{"url", url}, {"method", "GET"}}}});
    interceptor.waitIdle();
    for (const char* method : {"Fetch.fulfillRequest", "Fetch.continueRequest"})
      if (auto sent = connection.sent(method); !sent.empty()) return sent.front();
    return {};
  }

  DeviceSandbox sandbox;
};

TEST_F(RequestInterceptorTest, CachedAnswersCarryTheirLifetimeAndNothingElseDoes) {
  struct Case {
    std::string url;
    std::chrono::seconds maxAge;
    std::string method;
    std::optional<std::string> cacheControl;
  };
  const std::vector<Case> cases = {
      {"http://images.test/cached.jpg", std::chrono::seconds(600), "Fetch.fulfillRequest",
       "max-age=600"},
      {"http://images.test/cached.jpg", std::chrono::seconds(5), "Fetch.fulfillRequest",
       "max-age=5"},
      // Nothing kept: each load asks the cache again.
      {"http://images.test/cached.jpg", std::chrono::seconds(0), "Fetch.fulfillRequest",
       "no-store"},
      // The app's own content is read afresh on every load.
      {"http://app.localhost/missing.html", std::chrono::seconds(600), "Fetch.fulfillRequest",
       "no-cache"},
      // The network's answer keeps the server's own headers.
      {"http://images.test/other.jpg", std::chrono::seconds(600), "Fetch.continueRequest",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + std::to_string(c.maxAge.count()));
    auto sent = answerTo(c.url, c.maxAge);
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(headerOf(sent.params, "Cache-Control"), c.cacheControl);
  }
}

TEST(RequestInterceptorSetting, TheLifetimeSettingIsReadSafely) {
  using std::chrono::seconds;
  const seconds fallback = RequestInterceptor::kDefaultRoutedMaxAge;
  const std::vector<std::pair<nlohmann::json, seconds>> cases = {
      {nullptr, fallback},
      {120, seconds(120)},
      {"45", seconds(45)},
      {0, seconds(0)},
      {"0", seconds(0)},
      {-5, fallback},
      {"-5", fallback},
      {"12s", fallback},
      {"", fallback},
      {2.5, fallback},
      {true, fallback},
      {nlohmann::json::array({60}), fallback},
      {"99999999999999999999", fallback},
      {1'000'000'000, seconds(365LL * 24 * 3600)},
  };
  EXPECT_EQ(fallback, seconds(600));
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(RequestInterceptor::routedMaxAgeFromSetting(value), expected) << value.dump();
}

}  // namespace
