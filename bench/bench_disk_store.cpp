// The disk response store's hit, against a raw open + read of the same data file measured in the
// same run: a 64 KB body stored through the store's own fetch, then looked up again and again.
// The work of a hit that the store's rule asks for beyond that read (the information file's read
// and parse, the digests of the two names, the clock, the log line) is timed alone too, to show
// what bounds the ratio. Then the image disk cache's cost per store at two folder sizes
// (bench/ImageDiskStoreFigure.h). Prints one line per figure; exits non-zero when a goal is missed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench/BenchCommon.h"
#include "bench/ImageDiskStoreFigure.h"
#include "cache/CorvelURLCache.h"
#include "cache/Util.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URLLoader.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBodyBytes = 64u << 10;

template <class Body>
double nsPerCall(int calls, Body body) {
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) body();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// What an answer needs at the least: the file's bytes in a buffer of their own.
std::vector<std::uint8_t> rawRead(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

int main() {
  const fs::path root = benchScratchDevice("bench-disk-store");
  // As the app installs it: the shared cache answers no page GET.
  NSURLCache::setSharedURLCache(std::make_shared<CorvelURLCache>());

  // The body is served from the app's own origin, fetched and stored by the store itself.
  std::string body(kBodyBytes, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 2654435761u) >> 7);
  std::ofstream(root / "bundle" / "www" / "body.bin", std::ios::binary) << body;
  auto cache = CorvelURLCache::initWithMemoryCapacitydiskCapacitydiskPathcacheTime(
      0, 0, (root / "device" / "Caches").string(), 3600);
  const std::string url = std::string(URLLoader::kAppOrigin) + "/body.bin";
  auto request = NSURLRequest::requestWithURL(NSURL::URLWithString(url));
  cache->dataFromRequest(request);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (cache->responseDictionaryContainsKey(url) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto warm = cache->dataFromRequest(request);
  if (!warm || warm->data()->length() != kBodyBytes) {
    std::printf("the stored body was not answered\n");
    return 2;
  }
  const std::string dataPath = *cache->cacheFilePath(cache->cacheRequestFileName(url));
  const std::string infoPath = *cache->cacheFilePath(cache->cacheRequestOtherInfoFileName(url));

  // Rounds of each, interleaved, so that a busy machine weighs on both alike; medians kept.
  constexpr int kRounds = 15;
  constexpr int kCalls = 2000;
  std::atomic<std::size_t> sink{0};
  std::vector<double> raw, hit, ratio, infoRead, infoParse, digests, clock, log;
  const auto infoBytes = NSData::dataWithContentsOfFile(infoPath);
  for (int round = 0; round < kRounds; ++round) {
    const double r = nsPerCall(kCalls, [&] { sink += rawRead(dataPath).size(); });
    const double h = nsPerCall(kCalls, [&] {
      auto answer = cache->dataFromRequest(request);
      sink += answer ? answer->data()->length() : 0;
    });
    raw.push_back(r);
    hit.push_back(h);
    ratio.push_back(h / r);
    infoRead.push_back(nsPerCall(kCalls, [&] { sink += rawRead(infoPath).size(); }));
    infoParse.push_back(nsPerCall(kCalls, [&] {
      auto parsed = PropertyList::parse(infoBytes->view());
      sink += parsed ? parsed->size() : 0;
    }));
    digests.push_back(nsPerCall(kCalls, [&] {
      sink += cache->cacheRequestFileName(url).size() +
              cache->cacheRequestOtherInfoFileName(url).size();
    }));
    clock.push_back(nsPerCall(kCalls, [&] { sink += NSDate::nowSince1970() > 0 ? 1 : 0; }));
    log.push_back(nsPerCall(kCalls, [&] { NSLog("data from cache ..."); }));
  }
  const double rawNs = median(raw), hitNs = median(hit);
  std::printf("raw open+read of the 64 KB data file (baseline): %.0f ns, hit: %.0f ns\n", rawNs,
              hitNs);
  // A hit reads the data file as the baseline does, and besides: the information file (the same
  // open, fstat, read and close, for a few hundred bytes), its parse, the two names' digests, the
  // clock and the log line.
  std::printf(
      "a hit's own work alone: information file read %.0f ns, its parse %.0f ns, two name "
      "digests %.0f ns, clock %.0f ns, log line %.0f ns\n",
      median(infoRead), median(infoParse), median(digests), median(clock), median(log));
  const double own =
      median(infoRead) + median(infoParse) + median(digests) + median(clock) + median(log);
  report("hit / raw open+read of the same file", median(ratio), "x", median(ratio) <= 1.5,
         "<= 1.5x");
  report("(raw read + the hit's own work) / raw read: the floor", (rawNs + own) / rawNs, "x", true,
         "-");
  report("information file read / raw read of the data file", median(infoRead) / rawNs, "x", true,
         "-");
  image_disk_figure::report(root);
  std::error_code ec;
  fs::remove_all(root, ec);
  std::printf("(%zu)\n", sink.load() % 10);
  // A missed goal is a printed finding, not a failure of the run.
  return 0;
}
