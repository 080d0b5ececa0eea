#include <gtest/gtest.h>

#include "platform/foundation/NSNotificationCenter.h"
#include "platform/services/ImageCache.h"
#include "platform/services/ImageMemoryCache.h"
#include "support/DeviceSandbox.h"
#include "support/ImageFixtures.h"

namespace {

// A w x h image costs w * h * 4 bytes.
Ref<UIImage> imageOf(std::uint32_t w, std::uint32_t h) {
  DecodedImage pixels;
  pixels.width = w;
  pixels.height = h;
  pixels.rgba.assign(std::size_t{w} * h * 4, 0x80);
  return std::make_shared<UIImage>(std::move(pixels), nullptr);
}

TEST(ImageMemoryCache, EvictsLeastRecentlyUsedByCost) {
  ImageMemoryCache cache(3 * 400);  // three 10x10 images
  cache.setObject(imageOf(10, 10), "a");
  cache.setObject(imageOf(10, 10), "b");
  cache.setObject(imageOf(10, 10), "c");
  ASSERT_TRUE(cache.objectForKey("a"));  // a is now the most recent
  cache.setObject(imageOf(10, 10), "d");
  EXPECT_TRUE(cache.objectForKey("a"));
  EXPECT_FALSE(cache.objectForKey("b"));
  EXPECT_TRUE(cache.objectForKey("c"));
  EXPECT_TRUE(cache.objectForKey("d"));
  EXPECT_EQ(cache.totalCost(), 1200u);

  // One large image pushes out as many as it needs.
  cache.setObject(imageOf(20, 10), "big");
  EXPECT_EQ(cache.count(), 2u);
  EXPECT_LE(cache.totalCost(), cache.costLimit());
}

TEST(ImageMemoryCache, ReplacingAKeyRecountsAndOversizeIsNotKept) {
  ImageMemoryCache cache(1000);
  cache.setObject(imageOf(10, 10), "a");
  cache.setObject(imageOf(5, 10), "a");
  EXPECT_EQ(cache.totalCost(), 200u);
  cache.setObject(imageOf(20, 20), "a");  // 1600 > limit: not kept, and the old one is gone
  EXPECT_FALSE(cache.objectForKey("a"));
  EXPECT_EQ(cache.totalCost(), 0u);
  cache.setObject(imageOf(10, 10), "x");
  cache.setObject(imageOf(10, 10), "y");
  cache.setCostLimit(500);
  EXPECT_EQ(cache.count(), 1u);
  EXPECT_TRUE(cache.objectForKey("y"));
}

TEST(ImageCache, MemoryWarningEmptiesMemoryButNotDisk) {
  DeviceSandbox sandbox;
  ImageCache cache(sandbox.folder() / "images", ImageCache::Config{});
  auto image = UIImage::imageWithData(std::make_shared<NSData>(fixtures::png(8, 8)));
  cache.storeImage(image, "k", true);
  ASSERT_TRUE(cache.imageFromMemoryCacheForKey("k"));
  NSNotificationCenter::defaultCenter().postNotificationName(
      UIApplicationDidReceiveMemoryWarningNotification);
  EXPECT_FALSE(cache.imageFromMemoryCacheForKey("k"));
  EXPECT_TRUE(cache.diskImageExistsWithKey("k"));
  // Read back from disk, and kept in memory again.
  auto back = cache.imageFromDiskCacheForKey("k");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixelWidth(), 8u);
  EXPECT_TRUE(cache.imageFromMemoryCacheForKey("k"));
}

}  // namespace
