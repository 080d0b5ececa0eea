#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "support/ImageFixtures.h"
#include "support/ImageRoutingSandbox.h"

namespace {

// Filled in by a completion, possibly long after load() has returned. The arrived flag is what
// tells a failure, which also has no image, from an answer that has not come yet.
struct Outcome {
  Ref<UIImage> image;
  Ref<NSError> error;
  ImageCacheType type = ImageCacheType::None;
  bool finished = false;
  bool onMainThread = false;
  bool arrived = false;
};

class ImageLoaderIntegration : public ::testing::Test {
 protected:
  // Only starts the request. The completion holds its own share of the outcome, so it can still
  // write to it after the test has let go.
  std::shared_ptr<Outcome> load(const std::string& path, unsigned options = 0) {
    auto outcome = std::make_shared<Outcome>();
    sandbox->loader()->downloadImageWithURL(
        NSURL::URLWithString(sandbox->server().url(path)), options, nullptr,
        [outcome](Ref<UIImage> image, Ref<NSError> error, ImageCacheType type, bool finished) {
          *outcome = {image, error, type, finished, RunLoop::main().isMainThread(), true};
        });
    return outcome;
  }
  bool wait(const std::shared_ptr<Outcome>& o) {
    return sandbox->runUntil([&] { return o->arrived; });
  }

  // Held by pointer so that a test can swap in a sandbox with other limits.
  std::unique_ptr<ImageRoutingSandbox> sandbox = std::make_unique<ImageRoutingSandbox>();
  std::string jpeg = fixtures::asString(fixtures::jpeg(20, 20));
};

// The same URL is loaded three times: from the network, from memory, and, once memory has been
// cleared, from the disk. A network answer reports type None, since no cache supplied it.
TEST_F(ImageLoaderIntegration, ReportsWhereTheImageCameFromOnTheMainThread) {
  sandbox->serve("/a.jpg", jpeg);
  auto fromNetwork = load("/a.jpg");
  ASSERT_TRUE(wait(fromNetwork));
  EXPECT_TRUE(fromNetwork->image && fromNetwork->finished && fromNetwork->onMainThread);
  EXPECT_EQ(fromNetwork->type, ImageCacheType::None);

  auto fromMemory = load("/a.jpg");
  ASSERT_TRUE(wait(fromMemory));
  EXPECT_EQ(fromMemory->type, ImageCacheType::Memory);

  sandbox->loader()->imageCache()->clearMemory();
  auto fromDisk = load("/a.jpg");
  ASSERT_TRUE(wait(fromDisk));
  EXPECT_EQ(fromDisk->type, ImageCacheType::Disk);
  ASSERT_TRUE(fromDisk->image);
  EXPECT_EQ(fromDisk->image->pixelWidth(), 20u);
  // One request for three loads confirms the reported types.
  EXPECT_EQ(sandbox->server().requestCount("/a.jpg"), 1u);
}

// Loads one picture with the memory-only option and one without, so the missing disk entry can be
// put down to the option.
TEST_F(ImageLoaderIntegration, MemoryOnlyKeepsTheImageOffTheDisk) {
  sandbox->serve("/m.jpg", jpeg);
  sandbox->serve("/d.jpg", jpeg);
  auto memoryOnly = load("/m.jpg", ImageLoaderCacheMemoryOnly);
  auto both = load("/d.jpg");
  ASSERT_TRUE(wait(memoryOnly) && wait(both));
  auto& cache = *sandbox->loader()->imageCache();
  const auto m = sandbox->server().url("/m.jpg"), d = sandbox->server().url("/d.jpg");
  EXPECT_TRUE(cache.imageFromMemoryCacheForKey(m));
  EXPECT_FALSE(cache.diskImageExistsWithKey(m));
  EXPECT_TRUE(cache.imageFromMemoryCacheForKey(d));
  EXPECT_TRUE(cache.diskImageExistsWithKey(d));
  // The disk keeps the server's bytes as they came.
  cache.diskCache().waitForBackgroundWork();
  EXPECT_EQ(cache.diskCache().dataForKey(d)->view(), jpeg);
}

// Each case is loaded three times and the request count must follow as 1, 2, 3. The second load
// shows that the failure is not held against the URL, the third that the picture is accepted as
// soon as the server delivers it.
TEST_F(ImageLoaderIntegration, AFailedURLIsFetchedAgainByTheNextRequest) {
  struct Case {
    const char* path;
    LoopbackHttpServer::Route failure;
  };
  const Case cases[] = {
      {"/bad.jpg", {.body = "not a picture"}},
      {"/missing.jpg", {.status = 404, .body = "no"}},
      {"/gone.jpg", {.status = 410, .body = "gone"}},
      {"/empty.jpg", {.body = ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    sandbox->server().route(c.path, c.failure);
    auto first = load(c.path);
    ASSERT_TRUE(wait(first));
    EXPECT_FALSE(first->image);
    EXPECT_TRUE(first->error);

    auto second = load(c.path);
    ASSERT_TRUE(wait(second));
    EXPECT_FALSE(second->image);
    EXPECT_EQ(sandbox->server().requestCount(c.path), 2u);

    sandbox->serve(c.path, jpeg);
    auto third = load(c.path);
    ASSERT_TRUE(wait(third));
    EXPECT_TRUE(third->image) << (third->error ? third->error->description() : "");
    EXPECT_EQ(sandbox->server().requestCount(c.path), 3u);
  }
}

TEST_F(ImageLoaderIntegration, TransfersWaitTheirTurnByPriority) {
  ImageDownloader::Config one;
  one.maxConcurrentDownloads = 1;
  // Destroys the old sandbox first; assigning straight away would build the new one while the old
  // still existed.
  sandbox.reset();
  sandbox = std::make_unique<ImageRoutingSandbox>(one);
  std::mutex mutex;
  std::vector<std::string> order;
  for (const std::string path : {"/first.jpg", "/low.jpg", "/normal.jpg", "/high.jpg"}) {
    sandbox->server().route(
        path, {.handler = [&, path, body = jpeg](const auto&) {
          {
            std::lock_guard lock(mutex);
            order.push_back(path);
          }
          return LoopbackHttpServer::Route{
              .body = body, .delay = std::chrono::milliseconds(path == "/first.jpg" ? 300 : 0)};
        }});
  }
  auto first = load("/first.jpg");
  // The only slot must be taken before the others are asked for, or one of them could start at
  // once. The 300 ms delay then holds it while they queue.
  ASSERT_TRUE(sandbox->server().waitForRequests("/first.jpg", 1, std::chrono::seconds(5)));
  auto low = load("/low.jpg", ImageLoaderLowPriority);
  auto normal = load("/normal.jpg");
  auto high = load("/high.jpg", ImageLoaderHighPriority);
  EXPECT_EQ(sandbox->loader()->imageDownloader()->activeCount(), 1u);
  EXPECT_EQ(sandbox->loader()->imageDownloader()->queuedCount(), 3u);
  ASSERT_TRUE(wait(first) && wait(low) && wait(normal) && wait(high));
  std::lock_guard lock(mutex);
  // Asked for as low, normal, high, but started as high, normal, low: priority outweighs the order
  // of asking.
  EXPECT_EQ(order,
            (std::vector<std::string>{"/first.jpg", "/high.jpg", "/normal.jpg", "/low.jpg"}));
}

TEST_F(ImageLoaderIntegration, ANewURLThatFindsTheQueueFullIsNotFetchedUntilAskedAgain) {
  ImageDownloader::Config small;
  small.maxConcurrentDownloads = 1;
  // With one transfer running and two waiting there is no room left, so r1 and r2 are the ones
  // refused.
  small.maxQueuedDownloads = 2;
  sandbox.reset();
  sandbox = std::make_unique<ImageRoutingSandbox>(small);
  sandbox->server().route("/busy.jpg", {.body = jpeg, .delay = std::chrono::milliseconds(400)});
  for (const char* path : {"/q1.jpg", "/q2.jpg", "/r1.jpg", "/r2.jpg"}) sandbox->serve(path, jpeg);

  auto busy = load("/busy.jpg");
  ASSERT_TRUE(sandbox->server().waitForRequests("/busy.jpg", 1, std::chrono::seconds(5)));
  auto q1 = load("/q1.jpg"), q2 = load("/q2.jpg");
  auto r1 = load("/r1.jpg"), r2 = load("/r2.jpg");
  auto q1Again = load("/q1.jpg");  // joins its waiting transfer: not refused
  for (const auto& refused : {r1, r2}) {
    ASSERT_TRUE(wait(refused));
    EXPECT_FALSE(refused->image);
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(refused->error->domain(), ImageDownloaderErrorDomain);
    EXPECT_EQ(refused->error->code(), ImageDownloaderErrorQueueFull);
  }
  EXPECT_FALSE(busy->arrived);  // refused at once, not after a wait
  ASSERT_TRUE(wait(busy) && wait(q1) && wait(q2) && wait(q1Again));
  EXPECT_TRUE(q1->image && q2->image && q1Again->image);
  // Two loads of q1 share one request, while the refused URLs never reach the server.
  EXPECT_EQ(sandbox->server().requestCount("/q1.jpg"), 1u);
  EXPECT_EQ(sandbox->server().requestCount("/r1.jpg"), 0u);
  EXPECT_EQ(sandbox->server().requestCount("/r2.jpg"), 0u);
  std::size_t fullLines = 0;
  for (const auto& line : sandbox->log().lines())
    fullLines += line.find("queue is full") != std::string::npos;
  // Two refusals, but one log line: the message is not repeated for each URL.
  EXPECT_EQ(fullLines, 1u);

  // By now the queue has emptied. The refusal left no trace on the URL, so it is fetched like a
  // new one.
  auto retried = load("/r1.jpg");
  ASSERT_TRUE(wait(retried));
  EXPECT_TRUE(retried->image) << (retried->error ? retried->error->description() : "");
  EXPECT_EQ(sandbox->server().requestCount("/r1.jpg"), 1u);
}

TEST_F(ImageLoaderIntegration, ProgressCountsUpToTheWholeBody) {
  const std::string big = fixtures::asString(fixtures::jpeg(600, 400, 100));
  sandbox->serve("/big.jpg", big);
  std::mutex mutex;
  std::vector<long long> seen;
  auto outcome = std::make_shared<Outcome>();
  // The progress callback refers to locals of this test, so the test has to wait for the
  // completion before it leaves.
  sandbox->loader()->downloadImageWithURL(
      NSURL::URLWithString(sandbox->server().url("/big.jpg")), 0,
      [&](long long received, long long) {
        std::lock_guard lock(mutex);
        seen.push_back(received);
      },
      [outcome](Ref<UIImage> image, Ref<NSError>, ImageCacheType, bool) {
        outcome->image = image;
        outcome->arrived = true;
      });
  ASSERT_TRUE(wait(outcome));
  ASSERT_TRUE(outcome->image);
  std::lock_guard lock(mutex);
  ASSERT_FALSE(seen.empty());
  // Equal neighbours are allowed; the received count just must not go back.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), static_cast<long long>(big.size()));
}

// Calls the downloader directly, without the loader's caches, so the second download has to go to
// the server again.
TEST_F(ImageLoaderIntegration, AThrowingCompletionLeavesTheDownloaderUsable) {
  sandbox->serve("/t.jpg", jpeg);
  auto downloader = sandbox->loader()->imageDownloader();
  const auto url = NSURL::URLWithString(sandbox->server().url("/t.jpg"));
  std::atomic<int> calls{0};
  auto download = [&](bool fail) {
    downloader->downloadImageWithURL(url, ImageDownloadPriority::Normal, nullptr,
                                     [&calls, fail](Ref<UIImage>, Ref<NSData>, Ref<NSError>) {
                                       // Counted before the throw, so the test can see that the
                                       // handler ran even when it fails.
                                       ++calls;
                                       if (fail) throw std::runtime_error("handler bug");
                                     });
  };
  download(true);
  ASSERT_TRUE(sandbox->runUntil([&] { return calls.load() == 1; }));
  // Waited for separately, because the counter goes up while the downloader is still inside the
  // handler.
  ASSERT_TRUE(sandbox->runUntil([&] { return downloader->activeCount() == 0; }));
  EXPECT_TRUE(sandbox->log().contains("image downloads: a completion handler for " +
                                      url->absoluteString() + " failed: handler bug"));
  // The URL is not left registered as in flight: a second request fetches and answers.
  download(false);
  ASSERT_TRUE(sandbox->runUntil([&] { return calls.load() == 2; }));
  EXPECT_EQ(sandbox->server().requestCount("/t.jpg"), 2u);
}

}  // namespace
