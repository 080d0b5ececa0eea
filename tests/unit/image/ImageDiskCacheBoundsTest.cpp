// The disk cache's bounds, kept from its ledger of sizes and ages: what stays after files that
// were there at start, stores, and changes made behind the cache's back.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/services/ImageDiskCache.h"
#include "support/Deadlines.h"
#include "support/DeviceSandbox.h"

namespace fs = std::filesystem;

namespace {

// A file in the folder before the cache is made.
struct SeedFile {
  std::string key;
  std::size_t bytes;
  int hoursOld;
};

std::string bytesOf(std::size_t n) {
  return std::string(n, 'x');
}

bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kLoadedMachineWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void store(ImageDiskCache& cache, const std::string& key, std::size_t bytes) {
  cache.store(NSData::dataWithString(bytesOf(bytes)), key);
  cache.waitForBackgroundWork();
}

ImageDiskCache::Limits limits(std::chrono::seconds maxAge = std::chrono::hours(24)) {
  ImageDiskCache::Limits limits;
  limits.maxBytes = 10'000;  // over it, the oldest go until at most 5,000 bytes are left
  limits.maxAge = maxAge;
  limits.storesPerSweep = 1000;  // the test keeps the bounds itself
  return limits;
}

struct BoundsCase {
  const char* what;
  std::vector<SeedFile> before;
  // What happens while the cache runs, before the bounds are kept once more.
  std::function<void(ImageDiskCache&)> then;
  std::set<std::string> kept;
  std::chrono::seconds maxAge = std::chrono::hours(24);
};

TEST(ImageDiskCacheBounds, TheLedgerKeepsTheBoundsAsTheFolderChanges) {
  const std::vector<BoundsCase> cases = {
      {"at start, the expired and then the oldest beyond the size bound go",
       {{"old", 1000, 48}, {"a", 3000, 6}, {"b", 3000, 5}, {"c", 3000, 4}, {"d", 2000, 3}},
       [](ImageDiskCache&) {},
       {"c", "d"}},
      {"the files found at start count when a store goes over the bound",
       {{"a", 4000, 2}, {"b", 4000, 1}},
       [](ImageDiskCache& cache) { store(cache, "k", 3000); },
       {"k"}},
      {"a file that expires while the cache runs goes",
       {{"a", 1000, 0}},
       [](ImageDiskCache& cache) {
         EXPECT_TRUE(waitUntil([&] {
           cache.keepBounds();
           return !cache.exists("a");
         }));
         store(cache, "k", 1000);
       },
       {"k"},
       std::chrono::seconds(1)},
      {"a file removed behind its back leaves the count right",
       {{"a", 2500, 4}, {"b", 2500, 3}, {"c", 2500, 2}, {"d", 2500, 1}},
       [](ImageDiskCache& cache) {
         fs::remove(cache.pathForKey("a"));
         EXPECT_TRUE(waitUntil([&] { return cache.ledgerCount() == 3; }));
         store(cache, "k", 2500);  // 10,000 bytes again: within the bound
       },
       {"b", "c", "d", "k"}},
      {"a copy replaced behind its back counts at its new size and age",
       {{"a", 1000, 3}, {"b", 4000, 2}},
       [](ImageDiskCache& cache) {
         ASSERT_TRUE(ns::writeFileAtomically(cache.pathForKey("a"), bytesOf(7000)));
         EXPECT_TRUE(waitUntil([&] { return cache.ledgerSize() == 11'000; }));
         // Over the bound: b is the oldest now, then the new a (the old a alone would do).
       },
       {}},
      {"a write that fails is not counted",
       {{"a", 4000, 1}},
       [](ImageDiskCache& cache) {
         // A folder where the file would go: the rename into place fails.
         fs::create_directories(cache.pathForKey("k") / "in-the-way");
         store(cache, "k", 9000);
       },
       {"a"}},
      {"a clear empties the count",
       {{"a", 4000, 2}, {"b", 4000, 1}},
       [](ImageDiskCache& cache) {
         cache.clear();
         store(cache, "k", 9000);
       },
       {"k"}},
  };
  for (const BoundsCase& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceSandbox sandbox;
    const fs::path folder = sandbox.folder() / "disk";
    {
      const ImageDiskCache namer(folder, limits());
      for (const SeedFile& seed : c.before) {
        const fs::path path = namer.pathForKey(seed.key);
        ASSERT_TRUE(ns::writeFileAtomically(path, bytesOf(seed.bytes)));
        fs::last_write_time(path,
                            fs::file_time_type::clock::now() - std::chrono::hours(seed.hoursOld));
      }
    }
    ImageDiskCache cache(folder, limits(c.maxAge));  // as after a restart: the folder's files
    cache.waitForBackgroundWork();
    c.then(cache);
    if (::testing::Test::HasFatalFailure()) return;
    cache.keepBounds();

    std::set<std::string> kept;
    for (const SeedFile& seed : c.before)
      if (cache.exists(seed.key)) kept.insert(seed.key);
    if (cache.exists("k")) kept.insert("k");
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(cache.ledgerCount(), cache.fileCount());
    EXPECT_EQ(cache.ledgerSize(), cache.totalSize());
  }
}

TEST(ImageDiskCacheBounds, WhatAWriteCutShortLeavesIsNeverAnsweredNorCounted) {
  // A crash between the write of the new file and its rename leaves the new file beside the
  // key's name, never under it.
  DeviceSandbox sandbox;
  const fs::path folder = sandbox.folder() / "disk";
  fs::path cut;
  {
    const ImageDiskCache namer(folder, limits());
    ASSERT_TRUE(ns::writeFileAtomically(namer.pathForKey("whole"), bytesOf(3000)));
    cut = namer.pathForKey("cut");
    cut += ".tmp-999999999-0";  // as a writer long gone left it
    ASSERT_TRUE(ns::writeFileAtomically(cut, bytesOf(1500)));
    fs::last_write_time(cut, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  ImageDiskCache cache(folder, limits());
  EXPECT_FALSE(cache.exists("cut"));
  EXPECT_FALSE(cache.dataForKey("cut"));
  cache.waitForBackgroundWork();
  EXPECT_FALSE(fs::exists(cut)) << "the start's scan drops what a crash left";
  EXPECT_EQ(cache.ledgerCount(), 1u);
  EXPECT_EQ(cache.ledgerSize(), 3000u);
  EXPECT_EQ(cache.dataForKey("whole")->length(), 3000u);
}

}  // namespace
