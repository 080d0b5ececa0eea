#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/services/ImageLoader.h"
#include "support/DeviceSandbox.h"
#include "support/ImageFixtures.h"

namespace {

// A disk read that is still queued when the caller lets go of the loader must not keep it: the
// loader's destructor waits for its own queue, which it cannot do from one of that queue's reads.
TEST(ImageLoaderLifetime, LettingGoWhileADiskReadIsQueuedEndsTheLoaderAtOnce) {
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
    WeakRef<ImageLoader> weak = loader;
    loader.reset();
    EXPECT_TRUE(weak.expired());
    RunLoop::main().drain();
  }
}

}  // namespace
