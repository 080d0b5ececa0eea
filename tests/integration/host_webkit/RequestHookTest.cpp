// Every request of the page through the shared URL cache: what the cache answers never reaches
// the network and the page cannot tell (its URL, size, canvas taint and CORS as from the
// network); what it does not answer reaches the server as the page sent it.
#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "EngineFixture.h"
#include "platform/foundation/NSCachedURLResponse.h"
#include "platform/foundation/NSURLCache.h"
#include "platform/foundation/NSURLResponse.h"
#include "support/ImageFixtures.h"
#include "support/LoopbackHttpServer.h"

using namespace webkit_test;

namespace {

// A shared cache that answers for the URLs it is given, and notes every URL it is asked for.
class ChosenAnswers : public NSURLCache {
 public:
  void answer(const std::string& url, const fixtures::Bytes& bytes,
              std::map<std::string, std::string> headers = {}) {
    std::lock_guard lock(mutex_);
    answers_[url] = {bytes, std::move(headers)};
  }
  Ref<NSCachedURLResponse> cachedResponseForRequest(const NSURLRequest& request) override {
    std::lock_guard lock(mutex_);
    const std::string& url = request.URL()->absoluteString();
    asked_.push_back(url);
    auto it = answers_.find(url);
    if (it == answers_.end()) return nullptr;
    auto response = std::make_shared<NSHTTPURLResponse>(
        request.URL(), 200, it->second.headers, std::string("image/png"),
        static_cast<long long>(it->second.bytes.size()), std::nullopt);
    return std::make_shared<NSCachedURLResponse>(response,
                                                 std::make_shared<NSData>(it->second.bytes));
  }
  std::size_t askedFor(const std::string& url) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(asked_.begin(), asked_.end(), url));
  }

 private:
  struct Answer {
    fixtures::Bytes bytes;
    std::map<std::string, std::string> headers;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> asked_;
};

class RequestHookTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    previous_ = NSURLCache::sharedURLCache();
    NSURLCache::setSharedURLCache(cache_);
  }
  void TearDown() override {
    EngineTest::TearDown();
    NSURLCache::setSharedURLCache(previous_);
  }
  void serve(const std::string& path, const fixtures::Bytes& bytes,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Content-Type", "image/png");
    server_.route(path, {200, std::move(headers), std::string(bytes.begin(), bytes.end())});
  }

  WebKitEngine::ScriptOutcome evalAsync(const std::string& body) {
    std::optional<WebKitEngine::ScriptOutcome> outcome;
    engine_->evaluateAsync(body, std::chrono::seconds(30),
                           [&](WebKitEngine::ScriptOutcome o) { outcome = std::move(o); });
    EXPECT_TRUE(spinUntil([&] { return outcome.has_value(); }));
    return outcome.value_or(WebKitEngine::ScriptOutcome{false, "", "no answer"});
  }

  LoopbackHttpServer server_;
  std::shared_ptr<ChosenAnswers> cache_ = std::make_shared<ChosenAnswers>();
  Ref<NSURLCache> previous_;
};

// Each image's size, URL and whether a canvas it is drawn on stays readable, once all are done.
constexpr const char* kReport = R"(
  const images = [...document.images];
  await Promise.all(images.map(i => i.complete ? 0 :
      new Promise(done => { i.onload = i.onerror = done; })));
  const out = {};
  for (const i of images) {
    let readable = false;
    if (i.naturalWidth) {
      const c = document.createElement('canvas');
      c.width = i.naturalWidth; c.height = i.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(i, 0, 0);
      try { g.getImageData(0, 0, 1, 1); readable = true; } catch (e) {}
    }
    const timed = performance.getEntriesByName(i.src).length > 0;
    out[i.id] = [i.naturalWidth, i.naturalHeight, i.currentSrc === i.src, readable, timed];
  }
  return JSON.stringify(out);
)";

TEST_F(RequestHookTest, HitsAreAnsweredFromTheCacheAndMissesReachTheServer) {
  auto hit = server_.url("/hit.png"), miss = server_.url("/miss.png");
  auto corsAllowed = server_.url("/cors-allowed.png"),
       corsRefused = server_.url("/cors-refused.png");
  // The server's own answers have other sizes: a hit that reached it would show.
  serve("/hit.png", fixtures::png(1, 1));
  serve("/miss.png", fixtures::png(3, 5));
  serve("/cors-allowed.png", fixtures::png(1, 1), {{"Access-Control-Allow-Origin", "*"}});
  serve("/cors-refused.png", fixtures::png(11, 13), {{"Access-Control-Allow-Origin", "*"}});
  cache_->answer(hit, fixtures::png(7, 9));
  cache_->answer(corsAllowed, fixtures::png(4, 6), {{"Access-Control-Allow-Origin", "*"}});
  // Cached without the CORS leave: the network's answer is the one the page may have.
  cache_->answer(corsRefused, fixtures::png(2, 2));
  write("index.html", "<!doctype html><img id=hit src='" + hit + "'><img id=miss src='" + miss +
                          "'><img id=allowed crossorigin=anonymous src='" + corsAllowed +
                          "'><img id=refused crossorigin=anonymous src='" + corsRefused + "'>");
  startAndLoad("http://app.localhost/index.html");

  auto report = evalAsync(kReport);
  ASSERT_TRUE(report.ok) << report.error;
  // [width, height, currentSrc is the original, canvas readable, in resource timing by its URL]
  EXPECT_EQ(nlohmann::json::parse(nlohmann::json::parse(report.value).get<std::string>()),
            nlohmann::json::parse(R"({"hit": [7, 9, true, false, true],
                                      "miss": [3, 5, true, false, true],
                                      "allowed": [4, 6, true, true, true],
                                      "refused": [11, 13, true, true, true]})"));

  EXPECT_EQ(server_.requestCount("/hit.png"), 0u);
  EXPECT_EQ(server_.requestCount("/cors-allowed.png"), 0u);
  EXPECT_EQ(server_.requestCount("/miss.png"), 1u);
  EXPECT_EQ(server_.requestCount("/cors-refused.png"), 1u);
  // The miss went as the page sent it; and the cache heard of it, as the image loader must.
  auto sent = server_.lastRequest("/miss.png");
  ASSERT_TRUE(sent);
  // The page's referrer policy (strict-origin-when-cross-origin) keeps only the origin.
  EXPECT_EQ(sent->headers["referer"], "http://app.localhost/");
  EXPECT_EQ(sent->headers["user-agent"], kUserAgent);
  EXPECT_EQ(cache_->askedFor(miss), 1u);
  // The app's own files are the proxy's, never asked of the cache.
  EXPECT_EQ(cache_->askedFor("http://app.localhost/index.html"), 0u);
  ASSERT_TRUE(engine_->requestHook());
  EXPECT_EQ(engine_->requestHook()->counters().answered, 2u);

  // The hit is in the page's index now: asked for again (past the engine's own cache), it is
  // answered without a question to the UI or the cache.
  EXPECT_EQ(cache_->askedFor(hit), 1u);
  EXPECT_EQ(evalAsync("await fetch('" + hit + "', {mode: 'no-cors', cache: 'no-store'}); return 1;")
                .value,
            "1");
  EXPECT_EQ(cache_->askedFor(hit), 1u);
  EXPECT_EQ(engine_->requestHook()->counters().answered, 3u);
  EXPECT_EQ(server_.requestCount("/hit.png"), 0u);
}

}  // namespace
