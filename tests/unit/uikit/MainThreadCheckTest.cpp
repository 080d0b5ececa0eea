// The members that only the main thread may call abort, naming themselves, when another thread
// calls them once the main run loop has a thread; on the main thread, or before any loop is
// bound, they run.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/foundation/Environment.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSURLCache.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/UIApplication.h"
#include "support/DeviceSandbox.h"

namespace {

struct EntryPoint {
  const char* name;  // as the failure names it
  std::function<void()> call;
};

const std::vector<EntryPoint>& entryPoints() {
  static const std::vector<EntryPoint> all = {
      {"UIApplication::setApplicationIconBadgeNumber",
       [] { UIApplication::sharedApplication()->setApplicationIconBadgeNumber(3); }},
      {"UIApplication::deviceMemoryWarning",
       [] { UIApplication::sharedApplication()->deviceMemoryWarning(); }},
      {"Presenting::answer",
       [] {
         Presenting::answer(12345, {{"button", 0}});
       }},
      {"NSURLCache::setSharedURLCache",
       [] { NSURLCache::setSharedURLCache(NSURLCache::sharedURLCache()); }},
  };
  return all;
}

void onAnotherThread(const std::function<void()>& call) {
  std::thread(call).join();
}

class MainThreadCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MainThread::checksEnabled()) GTEST_SKIP() << "this build does not check";
    // A child that starts afresh: the parent's loop binding and threads are not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(MainThreadCheckTest, AnotherThreadAbortsNamingTheMember) {
  for (const auto& entry : entryPoints()) {
    SCOPED_TRACE(entry.name);
    EXPECT_DEATH(
        {
          DeviceSandbox sandbox;  // binds the loop to this thread
          onAnotherThread(entry.call);
        },
        std::string("main thread only: .*") + entry.name + ".* was called on another thread");
  }
}

TEST_F(MainThreadCheckTest, TheMainThreadAndAnUnboundLoopRunTheMember) {
  for (const auto& entry : entryPoints()) {
    SCOPED_TRACE(entry.name);
    EXPECT_EXIT(
        {
          DeviceSandbox sandbox;
          entry.call();
          RunLoop::main().drain();
          std::exit(RunLoop::main().isMainThread() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    // In a fresh process nothing has bound the loop yet, so no thread is the main one.
    EXPECT_EXIT(
        {
          const bool wasBound = RunLoop::main().isBound();
          std::string folder = (std::filesystem::temp_directory_path() / "corvel-unbound-XXXXXX");
          ns::Environment::setDeviceFolder(::mkdtemp(folder.data()));
          onAnotherThread(entry.call);
          std::exit(wasBound ? 4 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
