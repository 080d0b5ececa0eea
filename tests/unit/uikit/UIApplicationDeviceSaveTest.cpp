// The device file is saved behind the device's changes: a burst of changes costs a few whole
// writes of the file, the last value always among them, and never a file that does not parse.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "AppEvents.h"
#include "platform/foundation/Files.h"
#include "support/Deadlines.h"
#include "support/DeviceSandbox.h"

namespace ui_application_device_save_test {

using namespace std::chrono_literals;

// Counts the times a file of the folder is put in place (an atomic write's rename), from the
// kernel's own record, so that nothing of the writer is trusted.
class Replacements {
 public:
  Replacements(const std::filesystem::path& folder, std::string name) : name_(std::move(name)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Both halves of a rename, so that no two events in a row are alike: the kernel merges an
    // event into an unread one just like it.
    if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_FROM | IN_MOVED_TO);
  }
  ~Replacements() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  // Reads what the kernel has noted so far, waiting up to `wait` for a first event.
  int count(std::chrono::milliseconds wait = 0ms) {
    pollfd p{fd_, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(wait.count()));
    alignas(inotify_event) char buffer[64 * 1024];
    while (true) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_MOVED_TO) && event->len > 0 && name_ == event->name) ++count_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return count_;
  }

 private:
  std::string name_;
  int fd_ = -1;
  int count_ = 0;
};

class UIApplicationDeviceSaveTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(app->launch(kTestDelegate, {})); }
  std::optional<nlohmann::json> stored() const {
    auto text = ns::readFile(sandbox.folder() / "device.json");
    if (!text) return std::nullopt;
    return nlohmann::json::parse(*text, nullptr, false);
  }

  DeviceSandbox sandbox;
  std::shared_ptr<AppEvents> events = recordAppEvents();
  Ref<UIApplication> app = UIApplication::sharedApplication();
};

// A page that sets the badge thousands of times: the file is written a few times, whole each
// time a reader looks, and holds the last value once the device is synchronized.
TEST_F(UIApplicationDeviceSaveTest, ABadgeSetThousandsOfTimesIsWrittenAFewTimesAndLast) {
  constexpr long kChanges = 2000;
  ASSERT_TRUE(app->synchronizeDevice());
  Replacements replaced(sandbox.folder(), "device.json");
  ASSERT_TRUE(replaced.ok());
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      if (auto json = stored()) {
        ++reads;
        if (!json->is_object() || !(*json)["badge"].is_number_integer()) ++torn;
      }
    }
  });
  for (long n = 1; n <= kChanges; ++n) app->setApplicationIconBadgeNumber(n % 100 + 1);
  const long last = kChanges % 100 + 1;
  EXPECT_EQ(app->applicationIconBadgeNumber(), last);
  EXPECT_EQ(sandbox.presenter().count("badge"), static_cast<std::size_t>(kChanges));
  ASSERT_TRUE(app->synchronizeDevice());
  done = true;
  reader.join();
  ASSERT_TRUE(stored());
  EXPECT_EQ((*stored())["badge"], last);
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
  const int writes = replaced.count();
  std::printf("[ figures  ] %ld badge changes, %d writes of device.json\n", kChanges, writes);
  EXPECT_GE(writes, 1);
  // Each write gathers what came in its delay; a loaded machine may split the burst over a few.
  EXPECT_LT(writes, kChanges / 20);
}

// Nobody synchronizes: the change reaches the file by itself, soon after it was made.
TEST_F(UIApplicationDeviceSaveTest, AChangeReachesTheFileByItself) {
  ASSERT_TRUE(app->synchronizeDevice());
  Replacements replaced(sandbox.folder(), "device.json");
  ASSERT_TRUE(replaced.ok());
  app->setApplicationIconBadgeNumber(12);
  const auto deadline = std::chrono::steady_clock::now() + kLoadedMachineWait;
  while (replaced.count(100ms) == 0 && std::chrono::steady_clock::now() < deadline) {
  }
  ASSERT_TRUE(stored());
  EXPECT_EQ((*stored())["badge"], 12);
}

// The application's end writes what is not on disk yet: terminate, and its destruction without
// a terminate (the host's last step).
TEST_F(UIApplicationDeviceSaveTest, TheEndOfTheApplicationWritesWhatChanged) {
  app->setApplicationIconBadgeNumber(21);
  app->terminate();
  ASSERT_TRUE(stored());
  EXPECT_EQ((*stored())["badge"], 21);

  app->setApplicationIconBadgeNumber(22);
  app.reset();
  UIApplication::resetSharedApplication();
  ASSERT_TRUE(stored());
  EXPECT_EQ((*stored())["badge"], 22);
}

}  // namespace ui_application_device_save_test
