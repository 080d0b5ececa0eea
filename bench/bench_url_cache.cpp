// The routing cache's costs, each against a baseline measured in the same run:
//  - a hit for a ~100 KB image, from several threads, against the work a hit cannot do without:
//    copying the answer's bytes and checking that the copy's file on disk is the one they were
//    made from (one stat, as the answer memo makes it);
//  - a miss, which must return without waiting for the network or a decoder;
//  - memory after 10,000 distinct images pass through the image loader.
// Prints one line per figure, MISSED where a goal is not met; a miss is a finding, not a failure,
// so the exit status is non-zero only when a figure could not be measured.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/BenchCommon.h"
#include "cache/CorvelURLCache.h"
#include "cache/FileIdentity.h"
#include "cache/Util.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URLLoader.h"
#include "platform/services/ImageLoader.h"
#include "platform/uikit/JpegCodec.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A photo-like picture (noise over gradients) so that its JPEG at full quality is ~100 KB.
Ref<UIImage> photo(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  DecodedImage pixels;
  pixels.width = w;
  pixels.height = h;
  pixels.rgba.resize(std::size_t{w} * h * 4);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < pixels.rgba.size(); i += 4) {
    state = state * 1664525u + 1013904223u;
    const std::size_t p = i / 4;
    pixels.rgba[i] = static_cast<std::uint8_t>((p % w) * 255 / w + (state >> 29));
    pixels.rgba[i + 1] = static_cast<std::uint8_t>((p / w) * 255 / h + ((state >> 20) & 7));
    pixels.rgba[i + 2] = static_cast<std::uint8_t>(128 + (state >> 27));
    pixels.rgba[i + 3] = 255;
  }
  auto jpeg = JpegCodec::encode(pixels.rgba.data(), w, h, 90);
  return UIImage::imageWithData(std::make_shared<NSData>(std::move(*jpeg)));
}

// Runs body(thread, iteration) on `threads` threads, `perThread` times each; ns per call.
template <class Body>
double nsPerCall(int threads, int perThread, Body body) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      ++ready;
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < perThread; ++i) body(t, i);
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  const auto start = Clock::now();
  go = true;
  for (auto& th : pool) th.join();
  const double elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  // Wall time per call of one thread: with threads in parallel, this is what each caller sees.
  return elapsed / perThread;
}

long residentKB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  auto wanted = [&](const char* phase) { return only.empty() || only == phase; };
  const fs::path root = benchScratchDevice("bench-url-cache");

  ImageCache::Config cacheConfig;
  cacheConfig.memoryCostLimit = 32u << 20;
  auto loader =
      std::make_shared<ImageLoader>(std::make_shared<ImageCache>(root / "images", cacheConfig),
                                    std::make_shared<ImageDownloader>(ImageDownloader::Config{}));
  ImageLoader::setSharedLoader(loader);
  auto cache = std::make_shared<CorvelURLCache>();
  bool ok = true;
  const int threads = 4;
  std::atomic<std::size_t> sink{0};

  // --- Hit ---
  if (wanted("hit")) {
    const std::string hitURL = "http://img.example.test/photos/hit.jpg";
    auto image = photo(330, 330, 1);
    loader->imageCache()->storeImage(image, hitURL, true);
    loader->imageCache()->storeImage(image, Util::md5Hash(hitURL), true);
    loader->imageCache()->diskCache().waitForBackgroundWork();
    auto request = std::make_shared<NSURLRequest>(NSURL::URLWithString(hitURL));
    auto warm = cache->cachedResponseForRequest(*request);
    if (!warm) {
      std::printf("hit path gave no answer\n");
      return 2;
    }
    const auto encoded = warm->data();
    std::printf("answer size: %zu bytes\n", encoded->length());
    const int hitCalls = 20000;
    // The file the answer is made from: the copy stored under the URL's digest.
    const std::string copyFile =
        loader->imageCache()->diskCache().pathForKey(Util::md5Hash(hitURL)).string();
    const double copyAlone = nsPerCall(threads, hitCalls, [&](int, int) {
      auto copy = std::make_shared<NSData>(encoded->bytes());
      sink += copy->length();
    });
    const double baseline = nsPerCall(threads, hitCalls, [&](int, int) {
      FileIdentity identity;
      sink += FileIdentity::of(copyFile, &identity) == FileIdentity::Kind::Regular ? 1 : 0;
      auto copy = std::make_shared<NSData>(encoded->bytes());
      sink += copy->length() + static_cast<std::size_t>(identity.size);
    });
    const double hit = nsPerCall(threads, hitCalls, [&](int, int) {
      auto answer = cache->cachedResponseForRequest(*request);
      sink += answer ? answer->data()->length() : 0;
    });
    std::printf(
        "a copy of the answer's bytes and the file-identity check of its copy (baseline): %.0f "
        "ns/call (the copy alone %.0f), hit: %.0f ns/call (%d threads)\n",
        baseline, copyAlone, hit, threads);
    report("hit / (copy of the same bytes + file-identity check)", hit / baseline, "x",
           hit / baseline <= 2.0, "<= 2x");
    // The three log lines a hit must write, alone: the part of a hit that the log costs.
    const double logs = nsPerCall(threads, hitCalls, [&](int, int) {
      NSLog("toSlow:%@", hitURL);
      NSLog("requestURLSTR:%@", hitURL);
      NSLog("存在");
    });
    std::printf("the hit's three log lines alone: %.0f ns/call\n", logs);
    report("hit without its log lines / copy (for information)", (hit - logs) / baseline, "x", true,
           "-");
    // The existence test runs on every hit: alone, as the hit asks it (answered from the index
    // of the loader's disk folder), and as one stat of the file would cost.
    const double exists = nsPerCall(threads, hitCalls, [&](int, int) {
      sink += loader->diskImageExistsForURL(request->URL()) ? 1 : 0;
    });
    const auto onDisk = loader->imageCache()->diskCache().pathForKey(hitURL).string();
    const double stat = nsPerCall(threads, hitCalls, [&](int, int) {
      struct stat info {};
      sink += ::stat(onDisk.c_str(), &info) == 0 ? 1 : 0;
    });
    std::printf("the existence test alone: %.0f ns/call (one stat of its file: %.0f ns/call)\n",
                exists, stat);
    report("hit without its existence test and log lines / copy (for information)",
           (hit - logs - exists) / baseline, "x", true, "-");
  }
  // --- Miss ---
  if (wanted("miss")) {
    // Every miss names a new image of the app's own origin, so each starts a real download
    // (read from the bundle) and nothing is ever answered.
    std::vector<std::string> missURLs;
    for (int i = 0; i < 2000; ++i) {
      missURLs.push_back(std::string(URLLoader::kAppOrigin) + "/miss/" + std::to_string(i) +
                         ".png");
    }
    std::vector<Ref<NSURLRequest>> missRequests;
    for (const auto& u : missURLs)
      missRequests.push_back(NSURLRequest::requestWithURL(NSURL::URLWithString(u)));
    std::atomic<int> answered{0};
    const double missBaseline = nsPerCall(1, 2000, [&](int, int i) {
      sink += Util::md5Hash(missURLs[static_cast<std::size_t>(i)]).size();
    });
    const double missLogs = nsPerCall(1, 2000, [&](int, int i) {
      NSLog("toSlow:%@", missURLs[static_cast<std::size_t>(i)]);
      NSLog("requestURLSTR:%@", missURLs[static_cast<std::size_t>(i)]);
    });
    const double miss = nsPerCall(1, 2000, [&](int, int i) {
      if (cache->cachedResponseForRequest(*missRequests[static_cast<std::size_t>(i)])) ++answered;
    });
    std::printf("miss: %.0f ns/call (an MD5 of the URL, for scale: %.0f ns)\n", miss, missBaseline);
    std::printf("the miss's two log lines alone: %.0f ns/call\n", missLogs);
    report("miss without its log lines (for information)", (miss - missLogs) / 1000.0, "us", true,
           "-");
    report("miss, per call", miss / 1000.0, "us", miss / 1000.0 < 50.0, "< 50 us");
    if (answered != 0) {
      std::printf("bench_url_cache: %d misses were answered; the figure above means nothing\n",
                  answered.load());
      ok = false;
    }
    RunLoop::main().runUntil(
        [&] {
          return loader->imageDownloader()->activeCount() == 0 &&
                 loader->imageDownloader()->queuedCount() == 0;
        },
        std::chrono::seconds(60));
    RunLoop::main().drain();
  }
  // --- Memory after 10,000 distinct images ---
  if (wanted("memory")) {
    const long before = residentKB();
    const std::size_t limit = loader->imageCache()->memoryCache().costLimit();
    const auto one = std::make_shared<NSData>(*photo(128, 128, 7)->sourceData());
    std::size_t worstCost = 0;
    for (int i = 0; i < 10000; ++i) {
      auto decoded = UIImage::imageWithData(one);
      const std::string key = "http://img.example.test/many/" + std::to_string(i) + ".jpg";
      loader->imageCache()->storeImage(decoded, key, true);
      if (i % 3 == 0) loader->imageCache()->imageFromDiskCacheForKey(key);
      worstCost = std::max(worstCost, loader->imageCache()->memoryCache().totalCost());
    }
    loader->imageCache()->diskCache().waitForBackgroundWork();
    const long after = residentKB();
    report("memory cache cost, worst seen / limit", double(worstCost) / double(limit), "x",
           worstCost <= limit, "<= 1x");
    // Decoded images alone would be 10,000 x 64 KB = 640 MB without the bound.
    const double grownMB = double(after - before) / 1024.0;
    report("resident memory grown over 10,000 images", grownMB, "MB",
           grownMB < double(limit) / (1 << 20) + 64.0, "< limit+64");
  }
  ImageLoader::setSharedLoader(nullptr);
  std::error_code ec;
  fs::remove_all(root, ec);
  std::printf("(%zu)\n", sink.load() % 10);
  return ok ? 0 : 1;
}
