/*
 * Drives the URL cache against a loopback server and checks which image requests it answers itself
 * and which it lets through. A lookup that finds nothing returns null at once and starts a fetch
 * in the background; the result can be served only after the main loop has delivered the
 * completion. The tests therefore set up a route, ask, let the sandbox settle, and ask again. The
 * server's request counts and the log then show how often each image was fetched and whether it
 * was stored.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "cache/CorvelURLCache.h"
#include "cache/Util.h"
#include "platform/foundation/RunLoop.h"
#include "support/ImageFixtures.h"
#include "support/ImageRoutingSandbox.h"

namespace fs = std::filesystem;

namespace {

class ImageRoutingIntegration : public ::testing::Test {
 protected:
  // These limits are what several bad answers run into: 1 << 20 is 1048576 bytes, an eighth of the
  // 8 MiB body, and 1.5 s is well under the 4 s delay.
  static ImageDownloader::Config downloads() {
    ImageDownloader::Config config;
    config.maxBytes = 1 << 20;
    config.timeoutSeconds = 1.5;
    return config;
  }

  ImageRoutingSandbox sandbox{downloads()};
  // Must stay declared after the sandbox, because its store folder lies inside the sandbox's
  // device folder. Members are destroyed in reverse order, so the cache also goes first.
  Ref<CorvelURLCache> cache = std::make_shared<CorvelURLCache>(
      1 << 20, 1 << 20, (sandbox.device().folder() / "store").string(), 0);

  // Null means that the cache has no answer and the web view would go to the network; the same
  // call also starts the fetch that a later one can be answered from.
  Ref<NSCachedURLResponse> ask(const std::string& u) {
    return cache->cachedResponseForRequest(*ImageRoutingSandbox::request(u));
  }
};

TEST_F(ImageRoutingIntegration, EveryImageSuffixIsFetchedOnceThenAnsweredLocally) {
  struct Case {
    const char* path;
    fixtures::Bytes bytes;
  };
  // The sides differ, so a swapped width and height would show. Several suffixes share a format:
  // .dib carries BMP bytes, .jfif and .jpe carry JPEG bytes.
  const Case cases[] = {
      {"/i/a.jpg", fixtures::jpeg(31, 17)},
      {"/i/a.png", fixtures::png(31, 17, true)},
      {"/i/a.gif", fixtures::gif(31, 17, true, true)},
      {"/i/a.bmp", fixtures::bmp(31, 17)},
      {"/i/a.dib", fixtures::bmp(31, 17)},
      {"/i/a.jpeg", fixtures::jpeg(31, 17)},
      {"/i/a.ico", fixtures::ico(31, 17)},
      {"/i/a.tif", fixtures::tiff(31, 17)},
      {"/i/a.jfif", fixtures::jpeg(31, 17)},
      {"/i/a.jpe", fixtures::jpeg(31, 17)},
      {"/i/a.tiff", fixtures::tiff(31, 17, true)},
  };
  for (const auto& c : cases) sandbox.serve(c.path, fixtures::asString(c.bytes));
  // The first round asks for all images before the main loop runs, so each one has to miss.
  for (const auto& c : cases) EXPECT_FALSE(ask(sandbox.server().url(c.path))) << c.path;
  ASSERT_TRUE(sandbox.settle());
  // One success line for each of the eleven cases: a missing store or a doubled one changes the
  // count.
  EXPECT_EQ(sandbox.log().count("缓存成功"), std::size(cases));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = ask(sandbox.server().url(c.path));
    ASSERT_TRUE(answer);
    auto decoded = UIImage::imageWithData(answer->data());
    ASSERT_TRUE(decoded);  // JPEG, whatever the server sent
    // A JPEG begins with 0xFF while a PNG begins with 0x89, so this fails if the stored copy were
    // still in the server's own format.
    EXPECT_EQ(answer->data()->bytes()[0], 0xFF);
    EXPECT_EQ(decoded->pixelWidth(), 31u);
    EXPECT_EQ(decoded->pixelHeight(), 17u);
    // Still one request after two lookups: the second was answered without the server.
    EXPECT_EQ(sandbox.server().requestCount(c.path), 1u);
  }
}

// Runs two rounds over the same failing routes. The first shows that nothing is stored, the second
// that a failure is not remembered as a reason to stop fetching.
TEST_F(ImageRoutingIntegration, BadAnswersStoreNothingAndCrashNothing) {
  const auto jpeg = fixtures::jpeg(64, 64);
  struct Case {
    const char* path;
    LoopbackHttpServer::Route route;
  };
  // Covers bodies that do not decode, oversized dimensions (90000 x 90000 is 8.1 billion pixels),
  // error statuses, a broken connection, and transfers that have to be ended by the size or time
  // limit. The 500 answer carries a valid JPEG, so its status alone must rule it out.
  const Case cases[] = {
      {"/bad/truncated.jpg",
       {.body = fixtures::asString(fixtures::truncated(jpeg, jpeg.size() / 2))}},
      {"/bad/page.png", {.body = "<html><body>moved</body></html>"}},
      {"/bad/bomb.png", {.body = fixtures::asString(fixtures::pngBomb(90000, 90000))}},
      {"/bad/bomb.gif", {.body = fixtures::asString(fixtures::gifBomb(65535, 65535))}},
      {"/bad/empty.png", {.body = ""}},
      {"/bad/missing.png", {.status = 404, .body = "no"}},
      {"/bad/error.png", {.status = 500, .body = fixtures::asString(jpeg)}},
      {"/bad/reset.png", {.reset = true}},
      {"/bad/huge.png", {.generatedBodyBytes = 8u << 20}},
      {"/bad/endless.png", {.endless = true}},
      {"/bad/slow.png", {.body = fixtures::asString(jpeg), .delay = std::chrono::seconds(4)}},
  };
  for (const auto& c : cases) sandbox.server().route(c.path, c.route);
  for (const auto& c : cases) EXPECT_FALSE(ask(sandbox.server().url(c.path))) << c.path;
  ASSERT_TRUE(sandbox.settle(std::chrono::seconds(20)));
  // Taken after settling, so that requests of the first round cannot be counted as part of the
  // second.
  std::map<std::string, std::size_t> firstRound;
  for (const auto& c : cases) firstRound[c.path] = sandbox.server().requestCount(c.path);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string u = sandbox.server().url(c.path);
    EXPECT_FALSE(sandbox.loader()->diskImageExistsForURL(NSURL::URLWithString(u)));
    // The routing keeps its copy under the MD5 of the URL, apart from the loader's own entry, so
    // both places are checked.
    EXPECT_FALSE(sandbox.loader()->imageCache()->diskImageExistsWithKey(Util::md5Hash(u)));
    EXPECT_FALSE(ask(u));  // and the web view goes to the network again
  }
  ASSERT_TRUE(sandbox.settle(std::chrono::seconds(20)));
  EXPECT_FALSE(sandbox.log().contains("缓存成功"));
  EXPECT_FALSE(sandbox.log().contains("缓存失败"));
  // Whatever went wrong, the next request fetches again (the URL loading may itself retry a
  // reset connection once, so count rounds, not requests).
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_GE(firstRound[c.path], 1u);
    EXPECT_GT(sandbox.server().requestCount(c.path), firstRound[c.path]);
  }
}

// The second lookup still returns null, since the 503 left nothing to serve, but it starts the
// fetch that reaches the repaired route. Only the third is answered.
TEST_F(ImageRoutingIntegration, AFixedServerIsPickedUpAfterATransientFailure) {
  sandbox.server().route("/flaky.jpg", {.status = 503});
  const std::string u = sandbox.server().url("/flaky.jpg");
  EXPECT_FALSE(ask(u));
  ASSERT_TRUE(sandbox.settle());
  sandbox.serve("/flaky.jpg", fixtures::asString(fixtures::jpeg(8, 8)));
  EXPECT_FALSE(ask(u));
  ASSERT_TRUE(sandbox.runUntil([&] { return sandbox.log().contains("缓存成功"); }));
  EXPECT_TRUE(ask(u));
}

TEST_F(ImageRoutingIntegration, EightThreadsHitMissAndRemoveAtOnce) {
  constexpr int kImages = 12;
  std::vector<std::string> urls;
  for (int i = 0; i < kImages; ++i) {
    const std::string path = "/many/" + std::to_string(i) + ".png";
    sandbox.serve(path, fixtures::asString(fixtures::png(16 + i, 16)));
    urls.push_back(sandbox.server().url(path));
  }
  // Half are present before the threads start.
  for (int i = 0; i < kImages; i += 2) EXPECT_FALSE(ask(urls[static_cast<std::size_t>(i)]));
  ASSERT_TRUE(sandbox.settle());

  std::atomic<int> finished{0};
  std::atomic<int> hits{0};
  // Every removal (of one image, of an in-flight mark, or of everything) lets one more download of
  // an image happen; without one, a miss must not fetch again.
  std::array<std::atomic<unsigned>, kImages> removals{};
  std::atomic<unsigned> removedAll{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        // Thread 1 starts at image 7 and thread 2 at 14 % 12 = 2, so the threads are spread out.
        // Actions repeat every 5 rounds and images every 12, so a thread that comes back to an
        // image does something else to it.
        const auto index = static_cast<std::size_t>((t * 7 + round) % kImages);
        const auto& u = urls[index];
        auto request = ImageRoutingSandbox::request(u);
        switch ((t + round) % 5) {
          case 0:
            // Counted even if there was nothing to remove, which keeps the total an upper bound.
            ++removals[index];
            cache->removeCachedResponseForRequest(*request);
            break;
          case 1:
            // Only the thread that managed to add the mark takes it away again; a mark that was
            // already there is left in place.
            if (cache->addResponseDictionaryKeyIfAbsent(u)) {
              ++removals[index];
              cache->removeResponseDictionaryKey(u);
            }
            break;
          case 2:
            // Holds in rounds 0 and 20, which reach this case only for threads 2 and 7, so
            // everything is removed four times in all.
            if (round % 20 == 0) {
              ++removedAll;
              cache->removeAllCachedResponses();
            }
            break;
          default:
            // Remainders 3 and 4 land here, two rounds in five. A hit counts only if the declared
            // length matches the bytes delivered.
            if (auto answer = cache->cachedResponseForRequest(*request)) {
              if (answer->response()->expectedContentLength() ==
                  static_cast<long long>(answer->data()->length()))
                ++hits;
            }
        }
      }
      ++finished;
    });
  }
  // The main loop keeps delivering download completions meanwhile.
  ASSERT_TRUE(sandbox.runUntil([&] { return finished.load() == 8; }, std::chrono::seconds(60)));
  // Joined only after all have finished: blocking here earlier would stop the main loop that
  // delivers the completions.
  for (auto& t : threads) t.join();
  ASSERT_TRUE(sandbox.settle());
  EXPECT_GT(hits.load(), 0);
  // Afterwards every image is answered.
  for (const auto& u : urls) EXPECT_TRUE(ask(u)) << u;
  for (std::size_t i = 0; i < kImages; ++i) {
    const auto count = sandbox.server().requestCount("/many/" + std::to_string(i) + ".png");
    EXPECT_GE(count, 1u);
    // With four removals of everything and, say, three of this image, up to 1 + 3 + 4 = 8 requests
    // are allowed. More would mean that a miss fetched again without cause.
    EXPECT_LE(count, 1u + removals[i].load() + removedAll.load()) << urls[i];
  }
}

}  // namespace
