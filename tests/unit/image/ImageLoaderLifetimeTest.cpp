#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/services/ImageLoader.h"
#include "support/DeviceSandbox.h"
#include "support/ImageFixtures.h"

namespace {

// A disk read under way when the caller lets go of the loader may end up its last owner: the
// loader's destructor must not then wait for its own queue from inside one of its reads.
TEST(ImageLoaderLifetime, LettingGoWhileADiskReadIsUnderWayStillEndsTheLoader) {
  DeviceSandbox sandbox;
  const std::string key = "http://127.0.0.1:9/a.jpg";
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto cache =
        std::make_shared<ImageCache>(sandbox.folder() / "ImageCache", ImageCache::Config{});
    if (round == 0) {
      auto image = UIImage::imageWithData(std::make_shared<NSData>(fixtures::jpeg(64, 64)));
      ASSERT_TRUE(image);
      cache->storeImage(image, key);
      cache->diskCache().waitForBackgroundWork();
    }
    cache->clearMemory();
    ASSERT_TRUE(cache->diskImageExistsWithKey(key));
    auto loader = std::make_shared<ImageLoader>(
        cache, std::make_shared<ImageDownloader>(ImageDownloader::Config{}));
    loader->downloadImageWithURL(NSURL::URLWithString(key), 0, nullptr,
                                 [](Ref<UIImage>, Ref<NSError>, ImageCacheType, bool) {});
    loader.reset();
    // The loader ends wherever its last reference goes, letting go of the cache it held; a
    // loader waiting for its own queue would hold it for ever.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (cache.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(cache.use_count(), 1);
    RunLoop::main().drain();
  }
}

}  // namespace
