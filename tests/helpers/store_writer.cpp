// Writes entries of the disk response store until it is killed, for tests that kill it in the
// middle of its writes. Started once, it forks one writer per line read from standard input
// (a clock offset in seconds), so that a writer is ready within a millisecond or two:
//
//   store_writer <disk path> <server base URL> <entries>
//   in:  <offset>           out: {"ready":true,"pid":<writer>}  ... {"ended":<writer>}
//
// A writer moves its clock on by the offset (past every time an earlier writer wrote), then,
// round after round, looks up each entry: each has expired by then, so the lookup removes it and
// fetches it again from the test's server, and the completion writes both files anew. The test
// kills the writer; this process reports when it is gone. Any other input line ends it.
//
//   store_writer saves <folder>
//   in:  <generation>       out: the same lines as above
//
// The other kind of writer saves, generation after generation from the one given, the user
// defaults, the device file (at once, and behind the changes through a CoalescingSaver) and
// pictures in an image disk cache in the folder (see tests/support/SavePattern.h for what each
// holds), until it is killed.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "cache/CorvelURLCache.h"
#include "platform/foundation/CoalescingSaver.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/ImageDiskCache.h"
#include "platform/uikit/DeviceFile.h"
#include "support/SavePattern.h"

namespace {

[[noreturn]] void writeUntilKilled(const std::string& diskPath, const std::string& baseURL,
                                   int entries, long offsetSeconds) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  RunLoop::main().bindToCurrentThread();
  RunLoop::main().setManualClock(true);
  RunLoop::main().advance(std::chrono::seconds(offsetSeconds));
  // As the app installs it: no page GET is answered by the shared cache.
  NSURLCache::setSharedURLCache(std::make_shared<CorvelURLCache>());
  auto cache =
      CorvelURLCache::initWithMemoryCapacitydiskCapacitydiskPathcacheTime(0, 0, diskPath, 1);
  std::vector<Ref<NSURLRequest>> requests;
  for (int k = 0; k < entries; ++k) {
    requests.push_back(NSURLRequest::requestWithURL(
        NSURL::URLWithString(baseURL + "/entry/" + std::to_string(k))));
  }
  bool announced = false;
  while (true) {
    for (const auto& request : requests) cache->dataFromRequest(request);
    if (!announced) {
      std::printf("{\"ready\":true,\"pid\":%d}\n", static_cast<int>(::getpid()));
      std::fflush(stdout);
      announced = true;
    }
    for (const auto& request : requests) {
      while (cache->responseDictionaryContainsKey(request->URL()->absoluteString())) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    RunLoop::main().advance(std::chrono::seconds(2));
  }
}

[[noreturn]] void saveUntilKilled(const std::filesystem::path& folder, long generation) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  RunLoop::main().bindToCurrentThread();
  NSUserDefaults defaults(save_pattern::defaultsPath(folder).string());
  DeviceFile device(save_pattern::deviceFilePath(folder));
  DeviceFile deferred(save_pattern::deferredDeviceFilePath(folder));
  std::atomic<long> current{generation};
  // Short, so that many of its writes fall inside the pause before the kill.
  CoalescingSaver saver(
      "device-deferred.json",
      [&] {
        const long g = current.load();
        return deferred.save(save_pattern::deviceContents(g), static_cast<std::uint64_t>(g));
      },
      std::chrono::milliseconds(2));
  ImageDiskCache images(save_pattern::imageFolder(folder), ImageDiskCache::Limits{});
  bool announced = false;
  for (long g = generation;; ++g) {
    defaults.setObjectforKey(save_pattern::defaultsValue(g), save_pattern::kDefaultsKey);
    defaults.setObjectforKey(g, save_pattern::kGenerationKey);
    defaults.synchronize();
    device.save(save_pattern::deviceContents(g), static_cast<std::uint64_t>(g));
    current.store(g);
    saver.changed();
    images.store(std::make_shared<NSData>(save_pattern::picture(g)), save_pattern::pictureKey(g));
    images.waitForBackgroundWork();
    if (!announced) {
      saver.flush(std::chrono::seconds(10));
      std::printf("{\"ready\":true,\"pid\":%d}\n", static_cast<int>(::getpid()));
      std::fflush(stdout);
      announced = true;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool saves = argc == 3 && std::string(argv[1]) == "saves";
  if (argc != 4 && !saves) {
    std::fprintf(stderr, "usage: store_writer <disk path> <base URL> <entries> | saves <folder>\n");
    return 2;
  }
  ns::LogSettings::setEchoToStandardError(false);
  // Nothing here starts a thread, so each fork below copies a process with none running.
  std::string line;
  while (std::getline(std::cin, line)) {
    long offset = 0;
    try {
      offset = std::stol(line);
    } catch (const std::exception&) {
      return 0;
    }
    std::fflush(stdout);
    const pid_t writer = ::fork();
    if (writer < 0) return 1;
    if (writer == 0) {
      if (saves) saveUntilKilled(argv[2], offset);
      writeUntilKilled(argv[1], argv[2], std::stoi(argv[3]), offset);
    }
    int status = 0;
    while (::waitpid(writer, &status, 0) < 0 && errno == EINTR) {
    }
    std::printf("{\"ended\":%d}\n", static_cast<int>(writer));
    std::fflush(stdout);
  }
  return 0;
}
