#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/foundation/Files.h"
#include "platform/services/ImageCache.h"
#include "platform/services/ImageDiskCache.h"
#include "support/DeviceSandbox.h"
#include "support/DiskQueueHolds.h"
#include "support/ImageFixtures.h"

namespace fs = std::filesystem;

namespace {

Ref<NSData> bytesOf(std::size_t n, char fill) {
  return NSData::dataWithString(std::string(n, fill));
}

// Backdates a file's modification time, so that expiry and oldest-first order can be tested
// without waiting for hours.
void age(const fs::path& path, std::chrono::hours by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

class ImageDiskCacheTest : public ::testing::Test {
 protected:
  DeviceSandbox sandbox;
  // Built from sandbox, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  fs::path folder = sandbox.folder() / "disk";
};

TEST_F(ImageDiskCacheTest, AStoreIsVisibleAtOnceAndLandsAsTheOriginalBytes) {
  ImageDiskCache cache(folder, {});
  auto data = bytesOf(3000, 'q');
  cache.store(data, "http://h/a.png");
  // Whether or not the write has landed yet, the test and the read already see it.
  EXPECT_TRUE(cache.exists("http://h/a.png"));
  EXPECT_EQ(cache.dataForKey("http://h/a.png")->bytes(), data->bytes());
  cache.waitForBackgroundWork();
  EXPECT_EQ(ns::readFile(cache.pathForKey("http://h/a.png")), std::string(3000, 'q'));
  // The keys differ only in the case of one letter and must still get different paths.
  EXPECT_NE(cache.pathForKey("http://h/a.png"), cache.pathForKey("http://h/A.png"));
  EXPECT_FALSE(cache.exists("http://h/other.png"));
}

TEST_F(ImageDiskCacheTest, FilesRemovedBehindItsBackAreAbsent) {
  ImageDiskCache cache(folder, {});
  cache.store(bytesOf(10, 'a'), "k");
  cache.waitForBackgroundWork();
  ASSERT_TRUE(cache.exists("k"));
  fs::remove(cache.pathForKey("k"));
  // The folder's watch tells a moment later; a read that finds no file tells at once.
  EXPECT_FALSE(cache.dataForKey("k"));
  EXPECT_FALSE(cache.exists("k"));
  cache.store(bytesOf(10, 'a'), "k");
  cache.waitForBackgroundWork();
  ASSERT_TRUE(cache.exists("k"));
  fs::remove_all(folder);  // the whole folder, too
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // No read is made here, so the answer may lag behind the removal. The deadline keeps a missed
  // event from hanging the test.
  while (cache.exists("k") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(cache.exists("k"));
  // The folder is gone as well as the file, so this store can land only if the folder is made
  // again.
  cache.store(bytesOf(10, 'b'), "k");
  cache.waitForBackgroundWork();
  EXPECT_EQ(ns::readFile(cache.pathForKey("k")), std::string(10, 'b'));
  EXPECT_TRUE(cache.exists("k"));
}

TEST_F(ImageDiskCacheTest, RemovalWinsOverAQueuedWrite) {
  ImageDiskCache cache(folder, {});
  for (int i = 0; i < 20; ++i) cache.store(bytesOf(1000, 'x'), "k" + std::to_string(i));
  // k19 was stored last, so its write is the likeliest to be still queued. The check after the
  // wait shows that the write did not bring it back.
  cache.remove("k19");
  EXPECT_FALSE(cache.exists("k19"));
  cache.waitForBackgroundWork();
  EXPECT_FALSE(cache.exists("k19"));
  EXPECT_TRUE(cache.exists("k18"));
  cache.clear();
  EXPECT_EQ(cache.fileCount(), 0u);
  EXPECT_FALSE(cache.exists("k0"));
}

TEST_F(ImageDiskCacheTest, ARemovalHidesAWriteAlreadyUnderWayUntilItsFileIsGone) {
  // The write has taken its bytes when the key is removed; it puts its file in place after the
  // removal deleted what was there, and the removal queued behind it has not run yet.
  struct Case {
    const char* what;
    bool storedAgain;  // a store after the removal, which wins over it
  };
  for (const Case c : {Case{"removed", false}, Case{"removed, then stored again", true}}) {
    SCOPED_TRACE(c.what);
    ImageDiskCache cache(folder / (c.storedAgain ? "again" : "once"), {});
    DiskQueueHolds holds(cache, "k");
    cache.store(bytesOf(100, 'a'), "k");
    ASSERT_TRUE(holds.reached(DiskQueueHolds::Step::WriteBytesTaken));
    cache.remove("k");
    if (c.storedAgain) cache.store(bytesOf(100, 'b'), "k");
    holds.release(DiskQueueHolds::Step::WriteBytesTaken);
    ASSERT_TRUE(holds.reached(DiskQueueHolds::Step::RemovalDue));
    ASSERT_EQ(ns::readFile(cache.pathForKey("k")), std::string(100, 'a'))
        << "the write under way has put its file in place";
    const std::string seen = c.storedAgain ? std::string(100, 'b') : "";
    auto data = cache.dataForKey("k");
    EXPECT_EQ(data ? std::string(data->view()) : "", seen);
    EXPECT_EQ(cache.exists("k"), c.storedAgain);

    holds.release(DiskQueueHolds::Step::RemovalDue);
    cache.waitForBackgroundWork();
    data = cache.dataForKey("k");
    EXPECT_EQ(data ? std::string(data->view()) : "", seen);
    EXPECT_EQ(cache.exists("k"), c.storedAgain);
    EXPECT_EQ(ns::readFile(cache.pathForKey("k")).value_or(""), seen);
  }
}

TEST_F(ImageDiskCacheTest, SweepDropsExpiredThenOldestBeyondTheSizeLimit) {
  ImageDiskCache::Limits limits;
  limits.maxBytes = 10'000;
  limits.maxAge = std::chrono::hours(24);
  limits.storesPerSweep = 1000;  // only explicit sweeps here
  ImageDiskCache cache(folder, limits);
  for (int i = 0; i < 8; ++i) cache.store(bytesOf(2000, 'x'), "k" + std::to_string(i));
  cache.waitForBackgroundWork();
  age(cache.pathForKey("k0"), std::chrono::hours(48));  // expired
  // k1 becomes 8 hours old and k7 2 hours old: a higher number is newer, and all seven are within
  // the 24-hour limit.
  for (int i = 1; i < 8; ++i)
    age(cache.pathForKey("k" + std::to_string(i)), std::chrono::hours(9 - i));
  cache.sweep();
  // k0 expired; of 14,000 bytes left, the oldest go until at most half the limit remains.
  EXPECT_FALSE(cache.exists("k0"));
  // Half of 10,000 is 5,000: k6 and k7 make 4,000 bytes and stay, while k5 would bring them to
  // 6,000.
  EXPECT_LE(cache.totalSize(), 5000u);
  EXPECT_TRUE(cache.exists("k7"));
  EXPECT_TRUE(cache.exists("k6"));
  EXPECT_FALSE(cache.exists("k5"));
}

TEST_F(ImageDiskCacheTest, ABurstBeyondThePendingBudgetIsDroppedNotHeld) {
  ImageDiskCache::Limits limits;
  // Room for five waiting stores of 1,000 bytes, so five are kept even if no write lands during
  // the loop.
  limits.maxPendingBytes = 5000;
  ImageDiskCache cache(folder, limits);
  int kept = 0;
  for (int i = 0; i < 200; ++i) {
    cache.store(bytesOf(1000, 'x'), "k" + std::to_string(i));
  }
  cache.waitForBackgroundWork();
  for (int i = 0; i < 200; ++i) kept += cache.exists("k" + std::to_string(i));
  // Some stores were refused while the disk lagged, and none of the kept ones is torn.
  EXPECT_GE(kept, 5);
  // A file cut short would bring the total below 1,000 bytes for each kept key.
  EXPECT_EQ(cache.totalSize(), static_cast<std::uint64_t>(kept) * 1000);
}

TEST_F(ImageDiskCacheTest, DamagedFileReadsAsAbsentAndIsDropped) {
  ImageCache cache(folder, ImageCache::Config{});
  auto image = UIImage::imageWithData(std::make_shared<NSData>(fixtures::png(8, 8)));
  cache.storeImage(image, "k", true);
  cache.diskCache().waitForBackgroundWork();
  cache.clearMemory();
  // Existence still holds after this, as the file is there; it is the failed decoding in the read
  // that drops it.
  ASSERT_TRUE(ns::writeFileAtomically(cache.diskCache().pathForKey("k"), "garbage"));
  EXPECT_TRUE(cache.diskImageExistsWithKey("k"));
  EXPECT_FALSE(cache.imageFromDiskCacheForKey("k"));
  EXPECT_FALSE(cache.diskImageExistsWithKey("k"));
}

}  // namespace
