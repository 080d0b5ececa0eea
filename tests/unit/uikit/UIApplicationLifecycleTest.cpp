#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "AppEvents.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"
#include "support/DeviceSandbox.h"

namespace {

class UIApplicationLifecycleTest : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the sandbox is there before the
  // recorder and the application are obtained and outlives both pointers.
  DeviceSandbox sandbox;
  std::shared_ptr<AppEvents> events = recordAppEvents();
  Ref<UIApplication> app = UIApplication::sharedApplication();
};

TEST_F(UIApplicationLifecycleTest, EachStepTellsTheDelegateThenBroadcastsInOrder) {
  struct Step {
    const char* name;
    std::function<void(UIApplication&)> act;
    std::vector<std::string> expected;
    UIApplicationState after;
  };
  // The part after @ is the state during the call. The state moves before willResignActive is
  // heard (already inactive), but willEnterForeground is still heard in the background. An empty
  // list means the step must do nothing, such as a second home.
  const std::vector<Step> steps = {
      {"launch",
       [](UIApplication& a) { ASSERT_TRUE(a.launch(kTestDelegate, {})); },
       {"didFinishLaunching@inactive", UIApplicationDidFinishLaunchingNotification,
        "didBecomeActive@active", UIApplicationDidBecomeActiveNotification},
       UIApplicationState::Active},
      {"home",
       [](UIApplication& a) { a.deviceHome(); },
       {"willResignActive@inactive", UIApplicationWillResignActiveNotification,
        "didEnterBackground@background", UIApplicationDidEnterBackgroundNotification},
       UIApplicationState::Background},
      {"home again", [](UIApplication& a) { a.deviceHome(); }, {}, UIApplicationState::Background},
      {"reopen",
       [](UIApplication& a) { a.deviceReopen(); },
       {"willEnterForeground@background", UIApplicationWillEnterForegroundNotification,
        "didBecomeActive@active", UIApplicationDidBecomeActiveNotification},
       UIApplicationState::Active},
      {"reopen while active",
       [](UIApplication& a) { a.deviceReopen(); },
       {},
       UIApplicationState::Active},
      {"memory warning",
       [](UIApplication& a) { a.deviceMemoryWarning(); },
       {"didReceiveMemoryWarning@active", UIApplicationDidReceiveMemoryWarningNotification},
       UIApplicationState::Active},
      {"terminate",
       [](UIApplication& a) { a.terminate(); },
       {"willTerminate@active", UIApplicationWillTerminateNotification},
       UIApplicationState::Active},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act(*app);
    // Taking the events also empties the list, so an event left over or sent late would show up as
    // a mismatch in the next step.
    EXPECT_EQ(events->drainEvents(), step.expected);
    EXPECT_EQ(app->applicationState(), step.after);
  }
}

TEST_F(UIApplicationLifecycleTest, HomeAndReopenBeforeLaunchDoNothing) {
  app->deviceHome();
  app->deviceReopen();
  // Before launch the application is already Inactive, so the state alone would not show that the
  // calls were ignored; the empty event list does.
  EXPECT_TRUE(events->events.empty());
  EXPECT_EQ(app->applicationState(), UIApplicationState::Inactive);
}

TEST_F(UIApplicationLifecycleTest, UnknownDelegateClassDoesNotLaunch) {
  EXPECT_FALSE(app->launch("NoSuchDelegate", {}));
  EXPECT_EQ(app->delegate(), nullptr);
  EXPECT_TRUE(events->events.empty());
  EXPECT_EQ(app->deviceState()["launched"], false);
}

TEST_F(UIApplicationLifecycleTest, LaunchesOnlyOnce) {
  ASSERT_TRUE(app->launch(kTestDelegate, {}));
  // Drops the events of the first launch, so that whatever is in the list afterwards comes from
  // the refused one.
  events->drainEvents();
  EXPECT_FALSE(app->launch(kTestDelegate, {}));
  EXPECT_TRUE(events->events.empty());
}

TEST_F(UIApplicationLifecycleTest, MainRunsTheLoopUntilTerminationAndReportsUnknownClasses) {
  ns::LogCapture log;
  // An unknown class makes the call return 1 at once instead of entering the loop, and the same
  // application can still be launched properly below.
  EXPECT_EQ(UIApplicationMain(0, nullptr, nullptr, "NoSuchDelegate"), 1);
  EXPECT_TRUE(log.contains(
      "Unable to instantiate the application delegate: no class named NoSuchDelegate"));

  auto marker = std::make_shared<UILocalNotification>();
  // UIApplicationMain has no parameter for launch options, so they are set beforehand, and cleared
  // after the run so that they do not carry over to a later launch.
  UIApplicationSetLaunchOptions({{UIApplicationLaunchOptionsLocalNotificationKey, marker}});
  // Terminating from the loop is what lets UIApplicationMain return.
  RunLoop::main().post([this] { app->terminate(); });
  // This call keeps the thread until termination, which is why the terminating task had to be
  // posted first.
  EXPECT_EQ(UIApplicationMain(0, nullptr, nullptr, kTestDelegate.c_str()), 0);
  UIApplicationSetLaunchOptions({});
  EXPECT_EQ(events->launchOptions.at(UIApplicationLaunchOptionsLocalNotificationKey), marker);
  EXPECT_EQ(events->events.back(), UIApplicationWillTerminateNotification);
}

TEST_F(UIApplicationLifecycleTest, OpenedURLsReachTheEntryTheDelegateProvides) {
  struct Case {
    const char* name;
    bool fourPart;
    bool fromBackground;
    std::vector<std::string> expected;
    std::string opened;
  };
  // The four-part entry also receives the source application, hence the "from com.example.other"
  // at the end of what it opened; the older entry gets the URL alone. From the background, the URL
  // arrives after the foreground broadcast and before didBecomeActive, while the application is
  // inactive.
  const std::vector<Case> cases = {
      {"four-part entry",
       true,
       false,
       {"openURLsourceApplication@active"},
       "corvel://share?x=1 from com.example.other"},
      {"older entry", false, false, {"handleOpenURL@active"}, "corvel://share?x=1"},
      {"older entry from the background",
       false,
       true,
       {"willEnterForeground@background", UIApplicationWillEnterForegroundNotification,
        "handleOpenURL@inactive", "didBecomeActive@active",
        UIApplicationDidBecomeActiveNotification},
       "corvel://share?x=1"},
  };
  ASSERT_TRUE(app->launch(kTestDelegate, {}));
  auto url =
      std::make_shared<NSURL>("corvel://share?x=1", "corvel", "share", std::nullopt, "", "x=1", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events->fourPartOpenURL = c.fourPart;
    // Going home comes before the drain, so its resign and background events are not counted as
    // part of opening the URL. The case that does this is last and ends active again.
    if (c.fromBackground) app->deviceHome();
    events->drainEvents();
    events->openedURLs.clear();
    EXPECT_TRUE(app->deviceOpenURL(url, "com.example.other"));
    EXPECT_EQ(events->drainEvents(), c.expected);
    EXPECT_EQ(events->openedURLs, std::vector<std::string>{c.opened});
  }
}

TEST_F(UIApplicationLifecycleTest, OpenURLShowsOnlyURLsWithAScheme) {
  auto good = std::make_shared<NSURL>("https://example.com/a", "https", "example.com", std::nullopt,
                                      "/a", "", "");
  // The NSURL is built from its parts, and the second argument, the scheme, is empty here. A URL
  // without a scheme and a null URL are both refused and show nothing, which leaves one
  // presentation in all.
  auto bad = std::make_shared<NSURL>("example.com/a", "", "", std::nullopt, "", "", "");
  EXPECT_TRUE(app->openURL(good));
  EXPECT_FALSE(app->openURL(bad));
  EXPECT_FALSE(app->openURL(nullptr));
  auto shown = sandbox.presenter().ofKind("openURL");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].fields["url"], "https://example.com/a");
}

TEST_F(UIApplicationLifecycleTest, OtherThreadsShareOneApplicationAndReadWholeStates) {
  ASSERT_TRUE(app->launch(kTestDelegate, {}));
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  // Readers count what goes wrong in atomics, and the test thread asserts on the totals after
  // joining them.
  std::atomic<int> otherInstance{0}, wentBack{0};
  for (std::size_t t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      long seen = 0;
      while (!done) {
        if (UIApplication::sharedApplication() != app) ++otherInstance;
        // The badge only rises, from 1 to 50, so a reader that gets a smaller number than its
        // previous one has read an outdated state.
        long badge = UIApplication::sharedApplication()->deviceState()["badge"].get<long>();
        if (badge < seen) ++wentBack;
        seen = badge;
      }
    });
  }
  // Each number differs from the one before, so each is shown: 50 calls give 50 "badge"
  // presentations.
  for (long n = 1; n <= 50; ++n) app->setApplicationIconBadgeNumber(n);
  // Must come before the joins: the readers loop until they see it, and join would otherwise never
  // return.
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(otherInstance, 0);
  EXPECT_EQ(wentBack, 0);
  EXPECT_EQ(sandbox.presenter().count("badge"), 50u);
}

// A desktop window that loses the focus and gets it back while on screen: only the active state
// moves, and neither step reaches an application in the background or not yet launched.
TEST_F(UIApplicationLifecycleTest, ResignAndBecomeActiveMoveOnlyTheActiveState) {
  struct Step {
    const char* name;
    std::function<void(UIApplication&)> act;
    std::vector<std::string> expected;
    UIApplicationState after;
  };
  // The rows build on each other: the two before launch find an inactive application that must
  // stay so, and the repeated ones check that resigning while inactive or becoming active while
  // active tells nobody.
  const std::vector<Step> steps = {
      {"resign before launch",
       [](UIApplication& a) { a.deviceResignActive(); },
       {},
       UIApplicationState::Inactive},
      {"become active before launch",
       [](UIApplication& a) { a.deviceBecomeActive(); },
       {},
       UIApplicationState::Inactive},
      {"launch",
       [](UIApplication& a) { ASSERT_TRUE(a.launch(kTestDelegate, {})); },
       {"didFinishLaunching@inactive", UIApplicationDidFinishLaunchingNotification,
        "didBecomeActive@active", UIApplicationDidBecomeActiveNotification},
       UIApplicationState::Active},
      {"resign",
       [](UIApplication& a) { a.deviceResignActive(); },
       {"willResignActive@inactive", UIApplicationWillResignActiveNotification},
       UIApplicationState::Inactive},
      {"resign again",
       [](UIApplication& a) { a.deviceResignActive(); },
       {},
       UIApplicationState::Inactive},
      {"become active",
       [](UIApplication& a) { a.deviceBecomeActive(); },
       {"didBecomeActive@active", UIApplicationDidBecomeActiveNotification},
       UIApplicationState::Active},
      {"become active again",
       [](UIApplication& a) { a.deviceBecomeActive(); },
       {},
       UIApplicationState::Active},
      {"resign then home: the background without a second resign",
       [](UIApplication& a) {
         // Resigning first leaves the application inactive, so home goes straight to
         // didEnterBackground. Both calls are drained together, and willResignActive must appear
         // once.
         a.deviceResignActive();
         a.deviceHome();
       },
       {"willResignActive@inactive", UIApplicationWillResignActiveNotification,
        "didEnterBackground@background", UIApplicationDidEnterBackgroundNotification},
       UIApplicationState::Background},
      {"neither reaches the background",
       [](UIApplication& a) {
         // The row before left the application in the background. Becoming active must not bring
         // it to the foreground; that takes a reopen.
         a.deviceBecomeActive();
         a.deviceResignActive();
       },
       {},
       UIApplicationState::Background},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act(*app);
    EXPECT_EQ(events->drainEvents(), step.expected);
    EXPECT_EQ(app->applicationState(), step.after);
  }
}

}  // namespace
