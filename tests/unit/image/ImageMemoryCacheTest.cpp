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

TEST(ImageMemoryCache, KeptJpegFormsCountAndCanPushOutOlderImages) {
  auto a = imageOf(16, 16);  // 1024 bytes of pixels
  const std::size_t pixels = a->cost();
  ImageMemoryCache cache(2 * pixels + 100);  // two images' pixels, with a little room
  cache.setObject(a, "a");
  auto jpeg = cache.objectForKey("a")->JPEGRepresentation(1.0);
  ASSERT_TRUE(jpeg);
  ASSERT_GT(jpeg->length(), 100u);
  EXPECT_EQ(cache.totalCost(), pixels + jpeg->length());
  // Asking again keeps the form made before: nothing more to count.
  a->JPEGRepresentation(1.0);
  EXPECT_EQ(cache.totalCost(), pixels + jpeg->length());

  // b's pixels would fit beside a's, but not beside a's pixels and its JPEG: a, the older,
  // goes.
  cache.setObject(imageOf(16, 16), "b");
  EXPECT_FALSE(cache.objectForKey("a"));
  EXPECT_TRUE(cache.objectForKey("b"));
  EXPECT_EQ(cache.totalCost(), pixels);
}

TEST(ImageMemoryCache, AnImageUnderTwoKeysIsCountedOnce) {
  auto a = imageOf(10, 10);
  ImageMemoryCache cache(400);  // exactly one such image
  cache.setObject(a, "own key");
  cache.setObject(a, "copy key");
  EXPECT_TRUE(cache.objectForKey("own key"));
  EXPECT_TRUE(cache.objectForKey("copy key"));
  EXPECT_EQ(cache.totalCost(), 400u);
  cache.removeObjectForKey("own key");
  EXPECT_EQ(cache.totalCost(), 400u);  // still held under the other key
  cache.removeObjectForKey("copy key");
  EXPECT_EQ(cache.totalCost(), 0u);

  // Eviction takes every key of an image before its cost is gone.
  cache.setObject(a, "1");
  cache.setObject(a, "2");
  cache.setObject(imageOf(10, 10), "other");
  EXPECT_FALSE(cache.objectForKey("1"));
  EXPECT_FALSE(cache.objectForKey("2"));
  EXPECT_TRUE(cache.objectForKey("other"));
  EXPECT_EQ(cache.totalCost(), 400u);
}

TEST(ImageMemoryCache, TheBytesAnImageCameFromCount) {
  const auto source = std::make_shared<NSData>(fixtures::png(8, 8));
  auto image = UIImage::imageWithData(source);
  ASSERT_TRUE(image);
  ImageMemoryCache cache(1 << 20);
  cache.setObject(image, "k");
  EXPECT_EQ(cache.totalCost(), 8u * 8u * 4u + source->length());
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
