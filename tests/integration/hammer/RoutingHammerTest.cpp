// A minute of eight threads hitting, missing and removing in the image routing at once, with
// memory warnings and removals from the image loader among them, while the main loop delivers
// the downloads' completions. Afterwards no file in the loader's folders is torn, and no URL was
// ever fetched by two transfers at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "cache/CorvelURLCache.h"
#include "cache/Util.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "support/ImageFixtures.h"
#include "support/ImageRoutingSandbox.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kDuration = std::chrono::seconds(60);
constexpr int kThreads = 8;

struct Picture {
  std::string path;
  std::uint32_t width, height;
};

TEST(RoutingHammer, EightThreadsForAMinute) {
  ImageDownloader::Config downloads;
  downloads.timeoutSeconds = 5;
  ImageCache::Config small;
  small.memoryCostLimit = 256u << 10;  // a few pictures: reads keep going to the disk
  ImageRoutingSandbox sandbox(downloads, small);
  auto cache = std::make_shared<CorvelURLCache>(1 << 20, 1 << 20,
                                                (sandbox.device().folder() / "store").string(), 0);

  std::vector<Picture> pictures;
  for (int i = 0; i < 24; ++i) {
    const std::uint32_t w = 20 + static_cast<std::uint32_t>(i) * 7, h = 16 + (i % 5) * 9;
    const std::string suffix[] = {".png", ".jpg", ".gif", ".tif"};
    Picture p{"/hammer/" + std::to_string(i) + suffix[i % 4], w, h};
    const auto bytes = i % 4 == 0   ? fixtures::png(w, h)
                       : i % 4 == 1 ? fixtures::jpeg(w, h)
                       : i % 4 == 2 ? fixtures::gif(w, h, i % 3 == 0, false)
                                    : fixtures::tiff(w, h);
    // A little time on the way, so that transfers overlap the requests that could double them.
    sandbox.server().route(p.path, {.body = fixtures::asString(bytes),
                                    .delay = std::chrono::milliseconds(5 + i % 4 * 5)});
    pictures.push_back(p);
  }

  std::atomic<int> finished{0};
  std::atomic<long> hits{0}, tornAnswers{0}, operations{0};
  const auto deadline = std::chrono::steady_clock::now() + kDuration;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(1000 + t));
      std::uniform_int_distribution<std::size_t> pick(0, pictures.size() - 1);
      std::uniform_int_distribution<int> action(0, 999);
      while (std::chrono::steady_clock::now() < deadline) {
        const Picture& p = pictures[pick(random)];
        const std::string u = sandbox.server().url(p.path);
        auto request = ImageRoutingSandbox::request(u);
        const int a = action(random);
        if (a < 700) {
          if (auto answer = cache->cachedResponseForRequest(*request)) {
            ++hits;
            auto image = UIImage::imageWithData(answer->data());
            if (!image || image->pixelWidth() != p.width || image->pixelHeight() != p.height ||
                answer->response()->expectedContentLength() !=
                    static_cast<long long>(answer->data()->length()))
              ++tornAnswers;
          }
        } else if (a < 850) {
          cache->removeCachedResponseForRequest(*request);
        } else if (a < 950) {
          // The loader forgets the picture (its own key, and the routing's copy): fetched anew.
          sandbox.loader()->imageCache()->removeImageForKey(u);
          sandbox.loader()->imageCache()->removeImageForKey(Util::md5Hash(u));
        } else if (a < 995) {
          NSNotificationCenter::defaultCenter().postNotificationName(
              UIApplicationDidReceiveMemoryWarningNotification);
        } else {
          cache->removeAllCachedResponses();
        }
        ++operations;
      }
      ++finished;
    });
  }
  // The main loop delivers the downloads' completions meanwhile.
  const bool ran = sandbox.runUntil(
      [&] {
        sandbox.log().clear();  // every request logs; this test does not read those lines
        return finished.load() == kThreads;
      },
      kDuration + std::chrono::seconds(30));
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(ran);
  ASSERT_TRUE(sandbox.settle(std::chrono::seconds(30)));
  sandbox.loader()->imageCache()->diskCache().waitForBackgroundWork();
  std::printf("[ figures  ] %ld operations, %ld hits in %lld s\n", operations.load(), hits.load(),
              static_cast<long long>(kDuration.count()));

  EXPECT_GT(hits.load(), 0);
  EXPECT_EQ(tornAnswers.load(), 0);
  for (const auto& p : pictures) {
    SCOPED_TRACE(p.path);
    EXPECT_GE(sandbox.server().requestCount(p.path), 1u);
    EXPECT_EQ(sandbox.server().peakConcurrentRequests(p.path), 1u);
  }
  // Every file the loader keeps decodes: none was left half written.
  const fs::path folder = sandbox.loader()->imageCache()->diskCache().folder();
  int files = 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (!entry.is_regular_file()) continue;
    auto bytes = ns::readFileBytes(entry.path(), 64u << 20);
    if (!bytes) continue;  // removed since it was listed
    ++files;
    EXPECT_TRUE(UIImage::imageWithData(std::make_shared<NSData>(std::move(*bytes))))
        << entry.path();
  }
  EXPECT_GT(files, 0);
  // And the routing answers every picture whole once more.
  for (const auto& p : pictures) {
    const std::string u = sandbox.server().url(p.path);
    if (!cache->cachedResponseForRequest(*ImageRoutingSandbox::request(u))) {
      ASSERT_TRUE(sandbox.runUntil([&] {
        return static_cast<bool>(cache->cachedResponseForRequest(*ImageRoutingSandbox::request(u)));
      }));
    }
  }
}

}  // namespace
