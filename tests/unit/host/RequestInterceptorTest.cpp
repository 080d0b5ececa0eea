// What the browser is told to keep: answers of the URL cache carry a freshness lifetime (the
// bundle's setting), the app's own content and everything left to the network do not.
#include <gtest/gtest.h>

#include "ScriptedConnection.h"
#include "host/chromium/RequestInterceptor.h"
#include "platform/foundation/JSONBytes.h"
#include "platform/foundation/NSURLCache.h"
#include "support/DeviceSandbox.h"

namespace {

// Answers every GET of /cached.jpg with the same small image (or what a test sets).
class AnsweringCache : public NSURLCache {
 public:
  Ref<NSCachedURLResponse> cachedResponseForRequest(const NSURLRequest& request) override {
    if (request.URL()->path() != "/cached.jpg") return nullptr;
    auto response = std::make_shared<NSURLResponse>(
        request.URL(), type, static_cast<long long>(body.size()), std::nullopt);
    return std::make_shared<NSCachedURLResponse>(response, NSData::dataWithString(body));
  }
  std::string body = "jpg";
  std::optional<std::string> type = "image/jpeg";
};

std::optional<std::string> headerOf(const nlohmann::json& fulfill, const std::string& name) {
  for (const auto& h : fulfill.value("responseHeaders", nlohmann::json::array()))
    if (h.value("name", "") == name) return h.value("value", "");
  return std::nullopt;
}

class RequestInterceptorTest : public ::testing::Test {
 protected:
  void SetUp() override { NSURLCache::setSharedURLCache(cache); }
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
  std::shared_ptr<AnsweringCache> cache = std::make_shared<AnsweringCache>();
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

// The cache's answer reaches the browser byte for byte, whatever its bytes and its type: the
// message is valid JSON however odd the text in it, and names the request it answers.
TEST_F(RequestInterceptorTest, ACachedAnswerIsFulfilledByteForByteUnderItsOwnHeaders) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string body;
    std::optional<std::string> type, typeSent;
  };
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
  const std::vector<Case> cases = {
      {"jpg", "image/jpeg", "image/jpeg"},
      {"", "image/png", "image/png"},
      {allBytes + allBytes + "x", std::nullopt, std::nullopt},
      {"ab", "image/\"odd\\ \n\x01type", "image/\"odd\\ \n\x01type"},
      {"abc", "caf\xe9/\xff", "caf" + fffd + "/" + fffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.size());
    cache->body = c.body;
    cache->type = c.type;
    auto sent = answerTo("http://images.test/cached.jpg", std::chrono::seconds(600));
    ASSERT_EQ(sent.method, "Fetch.fulfillRequest");
    EXPECT_EQ(sent.params.value("requestId", ""), "r1");
    EXPECT_EQ(sent.params.value("responseCode", 0), 200);
    EXPECT_EQ(ns::base64Decode(sent.params.value("body", "-")), c.body);
    EXPECT_EQ(headerOf(sent.params, "Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(headerOf(sent.params, "Content-Type"), c.typeSent);
  }
}

// A request event that is not what the browser sends is failed, never let through unhooked.
TEST_F(RequestInterceptorTest, AMalformedRequestIsFailedAndCounted) {
  const std::vector<nlohmann::json> requests = {
      nullptr,
      "http://images.test/cached.jpg",
      {{"url", 5}, {"method", "GET"}},
      {{"url", "http://images.test/cached.jpg"}, {"method", nlohmann::json::array()}},
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request.dump());
    ScriptedConnection connection;
    RequestInterceptor::Options options;
    options.loadingThreads = 1;
    RequestInterceptor interceptor(connection, options);
    nlohmann::json params = {{"requestId", "r\"2\\"}};
    if (!request.is_null()) params["request"] = request;
    interceptor.requestPaused("s", params);
    interceptor.waitIdle();
    auto failed = connection.sent("Fetch.failRequest");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.front().params.value("requestId", ""), "r\"2\\");
    EXPECT_EQ(failed.front().params.value("errorReason", ""), "Failed");
    EXPECT_TRUE(connection.sent("Fetch.continueRequest").empty());
    EXPECT_EQ(interceptor.counters().failed, 1u);
    EXPECT_EQ(interceptor.heldCount(), 0u);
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
