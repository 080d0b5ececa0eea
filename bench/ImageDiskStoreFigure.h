#pragma once
// The image disk cache's cost per store with 1,000 and with 5,000 images already in its folder,
// measured in the same run: the processor time of the whole process (the caller, the background
// queue's writes and bounds, the folder watch's thread) per store of a new key, the two folders
// taken in turns. A bound kept from memory costs the same at either size; one kept by looking at
// every file grows with the folder.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchCommon.h"
#include "platform/foundation/Files.h"
#include "platform/services/ImageDiskCache.h"

namespace image_disk_figure {

inline double processNs() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

inline double medianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline std::string key(const std::string& group, int i) {
  return "http://img.bench.test/" + group + "/" + std::to_string(i) + ".jpg";
}

// A cache over a folder that already holds `files` images, as after a restart.
inline std::unique_ptr<ImageDiskCache> cacheWithFiles(const std::filesystem::path& folder,
                                                      int files, const std::string& bytes) {
  ImageDiskCache::Limits limits;
  limits.maxBytes = 1ull << 40;  // never reached: what is timed is the keeping, not deleting
  {
    ImageDiskCache namer(folder, limits);
    for (int i = 0; i < files; ++i)
      std::ofstream(namer.pathForKey(key("kept", i)), std::ios::binary) << bytes;
  }
  auto cache = std::make_unique<ImageDiskCache>(folder, limits);
  cache->waitForBackgroundWork();
  return cache;
}

// The folder's watch hears of the files on its own thread, after the queue is done: a pause,
// which costs no processor time, lets that work land in the window that caused it.
inline void settle(ImageDiskCache& cache) {
  cache.waitForBackgroundWork();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// Processor time per store of `stores` new keys, until they are on disk; the keys are removed
// again afterwards (not timed), so that the folder keeps its size from round to round.
inline double nsPerStore(ImageDiskCache& cache, int round, int stores, const Ref<NSData>& bytes) {
  std::vector<std::string> keys;
  for (int i = 0; i < stores; ++i) keys.push_back(key("round" + std::to_string(round), i));
  settle(cache);
  const double start = processNs();
  for (const auto& k : keys) cache.store(bytes, k);
  settle(cache);
  const double spent = processNs() - start;
  for (const auto& k : keys) cache.remove(k);
  settle(cache);
  return spent / stores;
}

// The same writes straight into the folder (new file, rename, no flush), and their removal: what
// the file system itself costs at each size.
inline double rawNsPerWrite(ImageDiskCache& cache, int round, int stores,
                            const std::string& bytes) {
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < stores; ++i)
    paths.push_back(cache.pathForKey(key("raw" + std::to_string(round), i)));
  const double start = processNs();
  for (const auto& path : paths)
    ns::writeFileAtomically(path, bytes, ns::MissingFolder::Fail, ns::Flush::ByKernel);
  const double spent = processNs() - start;
  for (const auto& path : paths) std::filesystem::remove(path);
  settle(cache);
  return spent / stores;
}

inline bool report(const std::filesystem::path& scratch) {
  std::string bytes(16u << 10, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>((i * 2654435761u) >> 9);
  const auto data = NSData::dataWithString(bytes);
  auto small = cacheWithFiles(scratch / "images-1000", 1000, bytes);
  auto large = cacheWithFiles(scratch / "images-5000", 5000, bytes);
  constexpr int kRounds = 9;
  constexpr int kStores = 256;  // four of the default bound's checks (every 64 stores) a round
  std::vector<double> smallNs, largeNs, ratio, rawRatio;
  for (int round = 0; round < kRounds; ++round) {
    // Each goes first in turn, so that neither always follows the other's work.
    double s = 0, l = 0;
    if (round % 2 == 0) {
      s = nsPerStore(*small, round, kStores, data);
      l = nsPerStore(*large, round, kStores, data);
    } else {
      l = nsPerStore(*large, round, kStores, data);
      s = nsPerStore(*small, round, kStores, data);
    }
    rawRatio.push_back(rawNsPerWrite(*large, round, kStores, bytes) /
                       rawNsPerWrite(*small, round, kStores, bytes));
    smallNs.push_back(s);
    largeNs.push_back(l);
    ratio.push_back(l / s);
  }
  std::printf("image disk store of 16 KB, processor time: %.0f ns with 1,000 files, %.0f ns with "
              "5,000\n",
              medianOf(smallNs), medianOf(largeNs));
  const bool ok = ::report("image disk store, 5,000 / 1,000 files in the folder", medianOf(ratio),
                           "x", medianOf(ratio) <= 1.1, "<= 1.1x");
  ::report("the same writes straight into the folders, 5,000 / 1,000", medianOf(rawRatio), "x",
           true, "-");
  return ok;
}

}  // namespace image_disk_figure
