// A read from disk decodes outside every lock and only then keeps its picture in memory; what
// happened to the key meanwhile decides whether it may.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <optional>

#include "platform/foundation/Files.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/services/ImageCache.h"
#include "support/DeviceSandbox.h"
#include "support/ImageFixtures.h"
#include "support/ImageReadHolds.h"

namespace fs = std::filesystem;

namespace {

using Step = ImageReadHolds::Step;

Ref<UIImage> picture(std::uint32_t side) {
  return UIImage::imageWithData(std::make_shared<NSData>(fixtures::png(side, side)));
}

// Pictures are told apart by their size.
std::optional<std::uint32_t> sideOf(const Ref<UIImage>& image) {
  if (!image) return std::nullopt;
  return image->pixelWidth();
}

constexpr std::uint32_t kOlder = 8, kNewer = 16;
const std::optional<std::uint32_t> kNothing;

// The key's file holds the older picture, and memory holds nothing.
void olderOnDiskOnly(ImageCache& cache) {
  cache.storeImage(picture(kOlder), "k", true);
  cache.diskCache().waitForBackgroundWork();
  cache.clearMemory();
}

// A read of the key on a thread of its own; what it throws comes out of get().
std::future<Ref<UIImage>> readInBackground(ImageCache& cache) {
  return std::async(std::launch::async, [&cache] { return cache.imageFromDiskCacheForKey("k"); });
}

class ImageCacheReadRaceTest : public ::testing::Test {
 protected:
  DeviceSandbox sandbox;
};

TEST_F(ImageCacheReadRaceTest, WhatHappensToTheKeyDuringAReadFromDiskDecidesWhatMemoryKeeps) {
  // The key's file holds the older picture and memory is empty; the read has decoded the file
  // and is held before it keeps the picture in memory while `during` runs.
  struct Case {
    const char* what;
    std::function<void(ImageCache&)> during;
    std::optional<std::uint32_t> inMemory;  // what memory holds once the read is over
    std::optional<std::uint32_t> onDisk;    // what a read answers from disk alone afterwards
  };
  const auto newer = picture(kNewer);
  const auto warn = [] {
    NSNotificationCenter::defaultCenter().postNotificationName(
        UIApplicationDidReceiveMemoryWarningNotification);
  };
  const Case cases[] = {
      {"nothing", [](ImageCache&) {}, kOlder, kOlder},
      {"a store of a new picture", [&](ImageCache& c) { c.storeImage(newer, "k", true); }, kNewer,
       kNewer},
      {"a store of a new picture in memory only",
       [&](ImageCache& c) { c.storeImage(newer, "k", false); }, kNewer, kOlder},
      {"a removal", [](ImageCache& c) { c.removeImageForKey("k"); }, kNothing, kNothing},
      {"the disk cleared", [](ImageCache& c) { c.clearDisk(); }, kNothing, kNothing},
      {"memory and disk cleared",
       [](ImageCache& c) {
         c.clearMemory();
         c.clearDisk();
       },
       kNothing, kNothing},
      // Emptying memory changes no key's picture: the one read is still the one on disk, and
      // keeping it is what the next read would do anyway.
      {"a memory warning", [&](ImageCache&) { warn(); }, kOlder, kOlder},
      {"a memory warning, then a store",
       [&](ImageCache& c) {
         warn();
         c.storeImage(newer, "k", true);
       },
       kNewer, kNewer},
      {"a store and a removal of another key",
       [&](ImageCache& c) {
         c.storeImage(newer, "other", true);
         c.removeImageForKey("other");
       },
       kOlder, kOlder},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ImageCache cache(sandbox.folder() / std::to_string(n++), ImageCache::Config{});
    olderOnDiskOnly(cache);

    std::future<Ref<UIImage>> read;
    ImageReadHolds holds(cache, "k", {Step::DiskDecoded});
    read = readInBackground(cache);
    ASSERT_TRUE(holds.reached(Step::DiskDecoded));
    EXPECT_EQ(cache.keysReadInFlight(), 1u);
    c.during(cache);
    holds.release(Step::DiskDecoded);
    // The read began before the change: it answers what the disk gave it.
    EXPECT_EQ(sideOf(read.get()), kOlder);
    EXPECT_EQ(cache.keysReadInFlight(), 0u) << "nothing is kept of a read once it is over";

    EXPECT_EQ(sideOf(cache.imageFromMemoryCacheForKey("k")), c.inMemory);
    EXPECT_EQ(sideOf(cache.imageFromDiskCacheForKey("k")), c.inMemory) << "the next read";
    cache.diskCache().waitForBackgroundWork();
    cache.clearMemory();
    EXPECT_EQ(sideOf(cache.imageFromDiskCacheForKey("k")), c.onDisk) << "from disk alone";
  }
}

TEST_F(ImageCacheReadRaceTest, AStoreJustBeforeAReadSetsOutForTheDiskIsNotCoveredByTheFile) {
  // The read has missed memory; the store lands before it sets out, so the read counts no change.
  for (const bool toDisk : {false, true}) {
    SCOPED_TRACE(toDisk ? "stored on disk too" : "stored in memory only");
    ImageCache cache(sandbox.folder() / (toDisk ? "disk" : "memory"), ImageCache::Config{});
    olderOnDiskOnly(cache);

    std::future<Ref<UIImage>> read;
    ImageReadHolds holds(cache, "k", {Step::MemoryMissed});
    read = readInBackground(cache);
    ASSERT_TRUE(holds.reached(Step::MemoryMissed));
    cache.storeImage(picture(kNewer), "k", toDisk);
    holds.release(Step::MemoryMissed);
    EXPECT_EQ(sideOf(read.get()), kNewer);
    EXPECT_EQ(sideOf(cache.imageFromMemoryCacheForKey("k")), kNewer);
  }
}

TEST_F(ImageCacheReadRaceTest, TwoReadsOfAKeyUnderWayWhenItIsStoredBothLeaveTheNewPicture) {
  ImageCache cache(sandbox.folder() / "images", ImageCache::Config{});
  olderOnDiskOnly(cache);

  std::future<Ref<UIImage>> first, second;
  ImageReadHolds holds(cache, "k", {Step::DiskDecoded});
  first = readInBackground(cache);
  ASSERT_TRUE(holds.reached(Step::DiskDecoded));
  second = readInBackground(cache);
  ASSERT_TRUE(holds.reached(Step::DiskDecoded, 2));
  EXPECT_EQ(cache.keysReadInFlight(), 1u);
  cache.storeImage(picture(kNewer), "k", true);
  holds.release(Step::DiskDecoded);
  EXPECT_EQ(sideOf(first.get()), kOlder);
  EXPECT_EQ(sideOf(second.get()), kOlder);
  EXPECT_EQ(sideOf(cache.imageFromMemoryCacheForKey("k")), kNewer);
  EXPECT_EQ(cache.keysReadInFlight(), 0u);
}

TEST_F(ImageCacheReadRaceTest, ADamagedFileIsNotDroppedOverANewPictureStoredDuringItsRead) {
  for (const bool storedDuring : {false, true}) {
    SCOPED_TRACE(storedDuring ? "stored during the read" : "nothing during the read");
    ImageCache cache(sandbox.folder() / (storedDuring ? "stored" : "alone"), ImageCache::Config{});
    olderOnDiskOnly(cache);
    ASSERT_TRUE(ns::writeFileAtomically(cache.diskCache().pathForKey("k"), "garbage"));

    std::future<Ref<UIImage>> read;
    ImageReadHolds holds(cache, "k", {Step::DiskUndecodable});
    read = readInBackground(cache);
    ASSERT_TRUE(holds.reached(Step::DiskUndecodable));
    if (storedDuring) cache.storeImage(picture(kNewer), "k", true);
    holds.release(Step::DiskUndecodable);
    EXPECT_EQ(sideOf(read.get()), kNothing);

    cache.diskCache().waitForBackgroundWork();
    cache.clearMemory();
    EXPECT_EQ(cache.diskImageExistsWithKey("k"), storedDuring);
    EXPECT_EQ(sideOf(cache.imageFromDiskCacheForKey("k")), storedDuring ? kNewer : kNothing);
  }
}

}  // namespace
