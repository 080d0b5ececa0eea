#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/services/ImageDiskCache.h"
#include "platform/services/ImageDiskIndex.h"
#include "support/DeviceSandbox.h"

namespace fs = std::filesystem;

namespace {

// The watch reports a removal a moment after it: wait for the answer, within a generous bound.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return condition();
}

class ImageDiskIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder); }
  void put(const std::string& name) { ASSERT_TRUE(ns::writeFileAtomically(folder / name, "x")); }

  DeviceSandbox sandbox;
  fs::path folder = sandbox.folder() / "disk";
};

// Each way a file can leave the folder behind the cache's back, after the index has learned it.
struct Departure {
  const char* what;
  std::function<void(const fs::path& file, const fs::path& elsewhere)> act;
};

TEST_F(ImageDiskIndexTest, AFileThatLeavesBehindItsBackIsHeardWithoutAnyRead) {
  const std::vector<Departure> departures = {
      {"removed", [](const fs::path& f, const fs::path&) { fs::remove(f); }},
      {"moved away", [](const fs::path& f, const fs::path& e) { fs::rename(f, e / "moved"); }},
      {"replaced by a folder",
       [](const fs::path& f, const fs::path&) {
         fs::remove(f);
         fs::create_directory(f);
       }},
  };
  ImageDiskIndex index(folder);
  ASSERT_TRUE(index.watching());
  const fs::path elsewhere = sandbox.folder() / "elsewhere";
  fs::create_directories(elsewhere);
  for (const auto& departure : departures) {
    SCOPED_TRACE(departure.what);
    const std::string name = std::string("f-") + departure.what;
    EXPECT_FALSE(index.exists(name));
    put(name);
    EXPECT_TRUE(index.exists(name));  // a miss asks the disk and learns
    EXPECT_TRUE(index.exists(name));
    departure.act(folder / name, elsewhere);
    EXPECT_TRUE(eventually([&] { return !index.exists(name); }));
    EXPECT_TRUE(index.watching());
  }
}

// The folder missing when the index is made, or removed under its watch: once the folder is
// there again, lookups learn and removals are heard as before.
TEST_F(ImageDiskIndexTest, AFolderThatComesBackIsWatchedAgain) {
  for (const bool missingFromTheStart : {true, false}) {
    SCOPED_TRACE(missingFromTheStart ? "missing from the start" : "removed under the watch");
    fs::remove_all(folder);
    if (!missingFromTheStart) fs::create_directories(folder);
    ImageDiskIndex index(folder);
    if (!missingFromTheStart) {
      put("a");
      ASSERT_TRUE(index.exists("a"));
      fs::remove_all(folder);
    }
    EXPECT_TRUE(eventually([&] { return !index.watching(); }));
    EXPECT_FALSE(index.exists("a"));
    fs::create_directories(folder);
    put("a");
    EXPECT_TRUE(index.exists("a"));
    EXPECT_TRUE(index.watching());
    fs::remove(folder / "a");
    EXPECT_TRUE(eventually([&] { return !index.exists("a"); }));
  }
}

TEST_F(ImageDiskIndexTest, ForgettingNeverHidesAFileThatIsThere) {
  ImageDiskIndex index(folder);
  put("a");
  put("b");
  ASSERT_TRUE(index.exists("a") && index.exists("b"));
  index.forget("a");
  EXPECT_TRUE(index.exists("a"));
  index.forgetAll();
  EXPECT_TRUE(index.exists("a"));
  EXPECT_TRUE(index.exists("b"));
}

// Lookups from several threads while the file comes and goes: once it has gone for good, every
// thread is told so (no entry learned from a stat that raced with a removal stays behind).
TEST_F(ImageDiskIndexTest, LookupsRacingWithRemovalsSettleOnTheTruth) {
  ImageDiskIndex index(folder);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) (void)index.exists("racing");
    });
  }
  for (int i = 0; i < 300; ++i) {
    put("racing");
    fs::remove(folder / "racing");
  }
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_TRUE(eventually([&] { return !index.exists("racing"); }));
  put("racing");
  EXPECT_TRUE(index.exists("racing"));
}

// Through the cache: its own writes, removals and clearing are seen at once, with no wait.
TEST_F(ImageDiskIndexTest, TheCachesOwnChangesAreSeenAtOnce) {
  ImageDiskCache cache(folder, {});
  const auto data = NSData::dataWithString("bytes");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    cache.store(data, "k");
    cache.store(data, "other");
    cache.waitForBackgroundWork();
    EXPECT_TRUE(cache.exists("k"));
    cache.remove("k");
    EXPECT_FALSE(cache.exists("k"));
    EXPECT_TRUE(cache.exists("other"));
    cache.store(data, "k");
    cache.waitForBackgroundWork();
    EXPECT_TRUE(cache.exists("k"));
    cache.clear();
    EXPECT_FALSE(cache.exists("k"));
    EXPECT_FALSE(cache.exists("other"));
  }
}

}  // namespace
