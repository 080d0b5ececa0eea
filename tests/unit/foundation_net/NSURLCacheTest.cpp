/*
 * Checks a URL cache with a store in memory and one on disk, each with its own byte limit. The
 * tests build requests and responses through small helpers, store them, and read them back through
 * the same cache or a new one on the same folder, which has to rely on the disk. Setting one
 * store's capacity to zero isolates the other for the eviction tests. The last two tests share
 * state between threads: one cache used by six of them, then the static slot that holds the shared
 * cache.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/NSURLCache.h"
#include "support/DeviceSandbox.h"

namespace {

Ref<NSURLRequest> requestFor(const std::string& url, const std::string& method = "GET") {
  return std::make_shared<NSURLRequest>(NSURL::URLWithString(url), method);
}

// The x-tag header repeats the first 16 characters of the body, so a test can tell that headers
// and body came back together.
Ref<NSCachedURLResponse> responseOf(const std::string& url, const std::string& body,
                                    int status = 200) {
  auto response = std::make_shared<NSHTTPURLResponse>(
      NSURL::URLWithString(url), status,
      std::map<std::string, std::string>{{"x-tag", body.substr(0, 16)}}, std::string("text/plain"),
      static_cast<long long>(body.size()), std::string("utf-8"));
  return std::make_shared<NSCachedURLResponse>(response, NSData::dataWithString(body));
}

// A miss becomes a text, so comparisons fail with a readable message instead of touching a null
// pointer.
std::string bodyOf(const Ref<NSCachedURLResponse>& cached) {
  return cached ? std::string(cached->data()->view()) : "<none>";
}

class NSURLCacheTest : public ::testing::Test {
 protected:
  DeviceSandbox sandbox;
  std::filesystem::path folder() const { return sandbox.folder() / "cache"; }
};

// The key is the method and the URL as written: "%31" is the escaped form of "1", yet it misses.
// The POST response is not stored at all, so neither a POST nor a GET for its URL finds it.
TEST_F(NSURLCacheTest, StoresGetResponsesByMethodAndExactURL) {
  // The arguments are the memory limit, the disk limit and the folder; 1 << 20 is 1 MiB, far more
  // than these bodies need.
  NSURLCache cache(1 << 20, 1 << 20, folder().string());
  cache.storeCachedResponse(responseOf("http://h/a?x=1", "one"), *requestFor("http://h/a?x=1"));
  cache.storeCachedResponse(responseOf("http://h/p", "posted"), *requestFor("http://h/p", "POST"));

  auto hit = cache.cachedResponseForRequest(*requestFor("http://h/a?x=1"));
  EXPECT_EQ(bodyOf(hit), "one");
  auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(hit->response());
  ASSERT_TRUE(http);
  EXPECT_EQ(http->statusCode(), 200);
  EXPECT_EQ(http->MIMEType(), "text/plain");
  EXPECT_EQ(http->textEncodingName(), "utf-8");

  // Another query, other escaping, another method: all different keys.
  EXPECT_FALSE(cache.cachedResponseForRequest(*requestFor("http://h/a?x=2")));
  EXPECT_FALSE(cache.cachedResponseForRequest(*requestFor("http://h/a?x=%31")));
  EXPECT_FALSE(cache.cachedResponseForRequest(*requestFor("http://h/a?x=1", "HEAD")));
  EXPECT_FALSE(cache.cachedResponseForRequest(*requestFor("http://h/p", "POST")));
  EXPECT_FALSE(cache.cachedResponseForRequest(*requestFor("http://h/p")));
}

TEST_F(NSURLCacheTest, DiskStoreOutlivesTheCacheObject) {
  {
    // This cache is gone before the folder is opened again, so nothing can be carried over in
    // memory.
    NSURLCache cache(1 << 20, 1 << 20, folder().string());
    cache.storeCachedResponse(responseOf("http://h/kept", "kept body"),
                              *requestFor("http://h/kept"));
  }
  NSURLCache reopened(1 << 20, 1 << 20, folder().string());
  // Zero memory use before the lookup shows that the hit below has to be read from disk.
  EXPECT_EQ(reopened.currentMemoryUsage(), 0u);
  EXPECT_GT(reopened.currentDiskUsage(), 0u);
  auto hit = reopened.cachedResponseForRequest(*requestFor("http://h/kept"));
  EXPECT_EQ(bodyOf(hit), "kept body");
  auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(hit->response());
  ASSERT_TRUE(http);
  EXPECT_EQ(http->allHeaderFields().at("x-tag"), "kept body");
  EXPECT_EQ(http->URL()->absoluteString(), "http://h/kept");
}

TEST_F(NSURLCacheTest, AnEntryWhoseRecordNestsPastTheBoundIsAMiss) {
  {
    NSURLCache cache(1 << 20, 1 << 20, folder().string());
    cache.storeCachedResponse(responseOf("http://h/deep", "body"), *requestFor("http://h/deep"));
  }
  // The record is the entry's first line: the same record, with one member nested too deep.
  std::size_t rewritten = 0;
  for (const auto& item : std::filesystem::directory_iterator(folder())) {
    auto contents = ns::readFile(item.path());
    auto newline = contents ? contents->find('\n') : std::string::npos;
    // An unreadable file gives npos and is skipped before contents is used. The other checks pick
    // out the entry whose first line ends in a brace and names this URL.
    if (newline == std::string::npos || (*contents)[newline - 1] != '}' ||
        contents->substr(0, newline).find("http://h/deep") == std::string::npos)
      continue;
    // Drops the closing brace, adds a member holding 64 nested arrays and closes the object again.
    // The record remains valid JSON, 65 levels deep with the object itself, so depth is the one
    // thing wrong with it.
    std::string record = contents->substr(0, newline - 1) + ",\"x\":" + std::string(64, '[') +
                         std::string(64, ']') + "}";
    // The rest starts at the newline, so the separator and the body stay as they were.
    ASSERT_TRUE(ns::writeFileAtomically(item.path(), record + contents->substr(newline)));
    ++rewritten;
  }
  // Without this count the miss below could pass merely because no file had been changed.
  ASSERT_EQ(rewritten, 1u);
  NSURLCache reopened(1 << 20, 1 << 20, folder().string());
  EXPECT_EQ(bodyOf(reopened.cachedResponseForRequest(*requestFor("http://h/deep"))), "<none>");
}

// Invalid UTF-8 stands in a header value, a header name and the MIME type, since each of them must
// survive the trip through the disk record.
TEST_F(NSURLCacheTest, HeadersThatAreNotUTF8AreKeptByteForByte) {
  const std::string cookie = "id=\xff\xfe; Path=/";
  {
    NSURLCache cache(1 << 20, 1 << 20, folder().string());
    auto response = std::make_shared<NSHTTPURLResponse>(
        NSURL::URLWithString("http://h/odd"), 200,
        std::map<std::string, std::string>{{"set-cookie", cookie}, {"x-\xc3", "v"}},
        std::string("image/\xe9"), 4, std::nullopt);
    cache.storeCachedResponse(
        std::make_shared<NSCachedURLResponse>(response, NSData::dataWithString("body")),
        *requestFor("http://h/odd"));
  }
  NSURLCache reopened(1 << 20, 1 << 20, folder().string());
  // Reads through a new cache, because a hit in the first one's memory would say nothing about how
  // the bytes are stored.
  auto hit = reopened.cachedResponseForRequest(*requestFor("http://h/odd"));
  ASSERT_EQ(bodyOf(hit), "body");
  auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(hit->response());
  ASSERT_TRUE(http);
  EXPECT_EQ(http->allHeaderFields().at("set-cookie"), cookie);
  EXPECT_EQ(http->allHeaderFields().at("x-\xc3"), "v");
  EXPECT_EQ(http->MIMEType(), "image/\xe9");
}

TEST_F(NSURLCacheTest, PlainCacheKeepsItsFilesInTheCachesFolder) {
  // Built without arguments, the cache picks its own folder, which lies inside the sandbox's
  // Library.
  NSURLCache cache;
  cache.storeCachedResponse(responseOf("http://h/x", "x"), *requestFor("http://h/x"));
  auto store = sandbox.folder() / "Library" / "Caches" / "NSURLCache";
  ASSERT_TRUE(std::filesystem::is_directory(store));
  EXPECT_FALSE(std::filesystem::is_empty(store));
}

TEST_F(NSURLCacheTest, RemovesOneOrAllFromBothStores) {
  NSURLCache cache(1 << 20, 1 << 20, folder().string());
  for (auto name : {"a", "b", "c"}) {
    std::string url = std::string("http://h/") + name;
    cache.storeCachedResponse(responseOf(url, name), *requestFor(url));
  }
  // A foreign file in the same folder must survive removal.
  std::filesystem::create_directories(folder() / "URLCACHE");
  cache.removeCachedResponseForRequest(*requestFor("http://h/b"));
  EXPECT_FALSE(cache.cachedResponseForRequest(*requestFor("http://h/b")));
  EXPECT_EQ(bodyOf(cache.cachedResponseForRequest(*requestFor("http://h/a"))), "a");

  // A second cache on the same folder starts with empty memory, so its answers show that the
  // removal reached the disk and spared the neighbours.
  NSURLCache other(1 << 20, 1 << 20, folder().string());
  EXPECT_FALSE(other.cachedResponseForRequest(*requestFor("http://h/b")));
  EXPECT_EQ(bodyOf(other.cachedResponseForRequest(*requestFor("http://h/c"))), "c");

  cache.removeAllCachedResponses();
  EXPECT_EQ(cache.currentMemoryUsage(), 0u);
  EXPECT_EQ(cache.currentDiskUsage(), 0u);
  EXPECT_FALSE(cache.cachedResponseForRequest(*requestFor("http://h/a")));
  // Again a fresh cache: the first one's zero counters alone would not prove that the files are
  // gone.
  NSURLCache third(1 << 20, 1 << 20, folder().string());
  EXPECT_FALSE(third.cachedResponseForRequest(*requestFor("http://h/c")));
  EXPECT_TRUE(std::filesystem::is_directory(folder() / "URLCACHE"));
}

// Three bodies of 1000 bytes fit in 3500 and a fourth does not. Reading "a" makes "b" the oldest,
// so storing "d" must push out "b" and leave the other three.
TEST_F(NSURLCacheTest, MemoryStoreEvictsLeastRecentlyUsedByteCost) {
  // Memory only, so that a miss in memory is a miss.
  const std::string body(1000, 'm');
  NSURLCache cache(3500, 0, std::nullopt);
  for (auto name : {"a", "b", "c"}) {
    std::string url = std::string("http://h/") + name;
    cache.storeCachedResponse(responseOf(url, body), *requestFor(url));
  }
  EXPECT_LE(cache.currentMemoryUsage(), 3500u);
  ASSERT_TRUE(cache.cachedResponseForRequest(*requestFor("http://h/a")));  // a is now recent
  cache.storeCachedResponse(responseOf("http://h/d", body), *requestFor("http://h/d"));
  EXPECT_TRUE(cache.cachedResponseForRequest(*requestFor("http://h/a")));
  EXPECT_FALSE(cache.cachedResponseForRequest(*requestFor("http://h/b")));
  EXPECT_TRUE(cache.cachedResponseForRequest(*requestFor("http://h/c")));
  EXPECT_TRUE(cache.cachedResponseForRequest(*requestFor("http://h/d")));

  // Bigger than the whole store: never kept, and nothing else is pushed out for it.
  cache.storeCachedResponse(responseOf("http://h/big", std::string(5000, 'b')),
                            *requestFor("http://h/big"));
  EXPECT_FALSE(cache.cachedResponseForRequest(*requestFor("http://h/big")));
  EXPECT_TRUE(cache.cachedResponseForRequest(*requestFor("http://h/d")));

  // Lowering the limit evicts at once. At 1500 there is room for one body of 1000; "d" was read
  // last, so it stays and "a" goes. The order of the lookups above therefore matters.
  cache.setMemoryCapacity(1500);
  EXPECT_LE(cache.currentMemoryUsage(), 1500u);
  EXPECT_TRUE(cache.cachedResponseForRequest(*requestFor("http://h/d")));
  EXPECT_FALSE(cache.cachedResponseForRequest(*requestFor("http://h/a")));
}

// Four bodies alone fill the 4000 bytes, so with their records they cannot all fit. As in memory,
// reading "a" saves it and "b" is evicted; here the lookup has to refresh an entry's age on disk.
TEST_F(NSURLCacheTest, DiskStoreEvictsLeastRecentlyUsedAndShrinks) {
  const std::string body(1000, 'd');
  NSURLCache cache(0, 4000, folder().string());  // no memory: every hit comes from disk
  for (auto name : {"a", "b", "c"}) {
    std::string url = std::string("http://h/") + name;
    cache.storeCachedResponse(responseOf(url, body), *requestFor(url));
  }
  ASSERT_TRUE(cache.cachedResponseForRequest(*requestFor("http://h/a")));
  cache.storeCachedResponse(responseOf("http://h/d", body), *requestFor("http://h/d"));
  EXPECT_LE(cache.currentDiskUsage(), 4000u);
  EXPECT_TRUE(cache.cachedResponseForRequest(*requestFor("http://h/a")));
  EXPECT_FALSE(cache.cachedResponseForRequest(*requestFor("http://h/b")));
  EXPECT_TRUE(cache.cachedResponseForRequest(*requestFor("http://h/d")));

  // A limit of zero empties the store immediately.
  cache.setDiskCapacity(0);
  EXPECT_EQ(cache.currentDiskUsage(), 0u);
  // Reopened with room to spare, so the miss can only mean that the files were deleted.
  NSURLCache reopened(0, 4000, folder().string());
  EXPECT_EQ(reopened.currentDiskUsage(), 0u);
  EXPECT_FALSE(reopened.cachedResponseForRequest(*requestFor("http://h/d")));
}

TEST_F(NSURLCacheTest, ThreadsStoreReadAndRemoveAtOnce) {
  // Six threads share this one cache without any lock of their own, so the cache has to do all the
  // locking.
  auto cache = std::make_shared<NSURLCache>(20000, 40000, folder().string());
  std::atomic<int> wrongBodies{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        // Neighbouring threads walk the same 25 URLs one step apart, so they often meet on the
        // same entry.
        std::string url = "http://h/" + std::to_string((i + t) % 25);
        auto request = requestFor(url);
        // The sum i + t picks the action as well as the URL: of every four steps one stores, two
        // read and one removes.
        switch ((i + t) % 4) {
          case 0:
            // The body begins with its own URL, which makes an answer from another entry
            // detectable, and the fixed run of 300 dots exposes a shortened one.
            cache->storeCachedResponse(responseOf(url, url + std::string(300, '.')), *request);
            break;
          case 1:
          case 2:
            // A hit must be the whole response stored for that URL, never another's or a torn one.
            if (auto hit = cache->cachedResponseForRequest(*request);
                hit && bodyOf(hit) != url + std::string(300, '.'))
              ++wrongBodies;
            break;
          default:
            // Clears everything four times in all: i is 3 or 43, and this case is then reached by
            // threads 0 and 4.
            if (i % 40 == 3) {
              cache->removeAllCachedResponses();
            } else {
              cache->removeCachedResponseForRequest(*request);
            }
        }
      }
    });
  }
  // Every thread has to end before the counters are read, so that the limits are checked on a
  // cache at rest.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrongBodies.load(), 0);
  EXPECT_LE(cache->currentMemoryUsage(), 20000u);
  EXPECT_LE(cache->currentDiskUsage(), 40000u);
}

// Replacing the shared cache must never let a reader see an empty slot, and the pointer a reader
// gets keeps its cache alive after the slot has moved on.
TEST_F(NSURLCacheTest, SharedSlotIsSafeToReplaceWhileRead) {
  auto first = std::make_shared<NSURLCache>(1000, 0, std::nullopt);
  NSURLCache::setSharedURLCache(first);
  // The slot hands back the very object that was set.
  EXPECT_EQ(NSURLCache::sharedURLCache(), first);
  std::atomic<bool> done{false};
  std::atomic<int> missing{0};
  std::thread reader([&] {
    while (!done) {
      if (!NSURLCache::sharedURLCache()) ++missing;
    }
  });
  for (int i = 0; i < 200; ++i)
    NSURLCache::setSharedURLCache(std::make_shared<NSURLCache>(1000, 0, std::nullopt));
  // Stops the reader's loop; without it the join below would wait forever.
  done = true;
  reader.join();
  EXPECT_EQ(missing.load(), 0);
  NSURLCache::setSharedURLCache(nullptr);
  // An emptied slot gets a plain cache again on the next ask.
  EXPECT_TRUE(NSURLCache::sharedURLCache());
  // The lookup above filled the slot again, so it is emptied to keep a cache made in this sandbox
  // from outliving the test.
  NSURLCache::setSharedURLCache(nullptr);
}

}  // namespace
