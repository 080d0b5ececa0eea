#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/uikit/LocalNotificationScheduler.h"
#include "support/DeviceSandbox.h"

namespace local_notification_scheduler_test {

using namespace std::chrono_literals;

constexpr double kNow = 1'700'000'000;

Ref<UILocalNotification> makeNotification(const std::string& id, unsigned long repeat = 0) {
  auto n = std::make_shared<UILocalNotification>();
  n->alertBody = "body " + id;
  n->repeatInterval = repeat;
  n->userInfo = {{"notificationId", id}};
  return n;
}

class LocalNotificationSchedulerTest : public ::testing::Test {
 protected:
  std::vector<std::string> takeFired() {
    auto out = std::move(fired);
    fired.clear();
    return out;
  }

  DeviceSandbox sandbox;  // the main run loop on a manual clock
  std::vector<std::string> fired;
  int changes = 0;
  std::function<void(const Ref<UILocalNotification>&)> onFired;
  std::shared_ptr<LocalNotificationScheduler> scheduler = LocalNotificationScheduler::make(
      [this](const Ref<UILocalNotification>& n) {
        fired.push_back(n->userInfo.value("notificationId", ""));
        if (onFired) onFired(n);
      },
      [this] { ++changes; });
};

TEST_F(LocalNotificationSchedulerTest, AOneShotFiresOnceAtItsDateAndIsGone) {
  scheduler->schedule(makeNotification("a"), kNow + 10, kNow);
  EXPECT_EQ(changes, 1);
  RunLoop::main().advance(9s);
  EXPECT_TRUE(fired.empty());
  ASSERT_EQ(scheduler->notifications().size(), 1u);
  RunLoop::main().advance(1s);
  EXPECT_EQ(takeFired(), std::vector<std::string>{"a"});
  EXPECT_TRUE(scheduler->notifications().empty());
  EXPECT_EQ(changes, 2);
  RunLoop::main().advance(1h);
  EXPECT_TRUE(fired.empty());
}

TEST_F(LocalNotificationSchedulerTest, ARepeatingOneMovesOnByItsIntervalUntilCancelled) {
  auto n = makeNotification("r", NSCalendarUnitMinute);
  scheduler->schedule(n, kNow + 5, kNow);
  for (int firing = 1; firing <= 3; ++firing) {
    RunLoop::main().advance(firing == 1 ? 5s : 60s);
    EXPECT_EQ(takeFired(), std::vector<std::string>{"r"}) << firing;
    auto entries = scheduler->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_DOUBLE_EQ(entries[0].nextFireDate, kNow + 5 + 60.0 * firing);
  }
  EXPECT_TRUE(scheduler->cancel(n->copy()));  // an equal object cancels it too
  RunLoop::main().advance(10min);
  EXPECT_TRUE(fired.empty());
}

TEST_F(LocalNotificationSchedulerTest, CancelAnswersWhetherItFoundSomethingAndOnlyThenChanges) {
  auto a = makeNotification("a"), b = makeNotification("b");
  scheduler->schedule(a, kNow + 10, kNow);
  scheduler->schedule(b, kNow + 10, kNow);
  changes = 0;
  EXPECT_FALSE(scheduler->cancel(makeNotification("c")));
  EXPECT_FALSE(scheduler->cancel(nullptr));
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(scheduler->cancel(a));
  EXPECT_EQ(changes, 1);
  RunLoop::main().advance(10s);
  EXPECT_EQ(takeFired(), std::vector<std::string>{"b"});
  EXPECT_FALSE(scheduler->cancelAll());
  EXPECT_EQ(changes, 2);  // b's firing, not the empty cancelAll
}

TEST_F(LocalNotificationSchedulerTest, RestoredEntriesWaitForArmingAndPastDueOnesFireAtOnce) {
  scheduler->restore(
      {{makeNotification("past"), kNow - 30}, {makeNotification("later"), kNow + 20}});
  RunLoop::main().advance(1h);
  EXPECT_TRUE(fired.empty());
  EXPECT_EQ(changes, 0);

  auto fresh = LocalNotificationScheduler::make(
      [this](const Ref<UILocalNotification>& n) {
        fired.push_back(n->userInfo.value("notificationId", ""));
      },
      [] {});
  fresh->restore(scheduler->entries());
  fresh->armWaiting(kNow);
  RunLoop::main().drain();
  EXPECT_EQ(takeFired(), std::vector<std::string>{"past"});
  fresh->armWaiting(kNow);  // already armed: not a second timer
  RunLoop::main().advance(20s);
  EXPECT_EQ(takeFired(), std::vector<std::string>{"later"});
}

TEST_F(LocalNotificationSchedulerTest, TheHandlerMayCancelWhatJustFired) {
  auto n = makeNotification("r", NSCalendarUnitMinute);
  onFired = [&](const Ref<UILocalNotification>& what) { scheduler->cancel(what); };
  scheduler->schedule(n, kNow + 1, kNow);
  RunLoop::main().advance(1s);
  EXPECT_EQ(takeFired(), std::vector<std::string>{"r"});
  EXPECT_TRUE(scheduler->notifications().empty());
  RunLoop::main().advance(5min);
  EXPECT_TRUE(fired.empty());
}

TEST_F(LocalNotificationSchedulerTest, TimersOfAGoneSchedulerDoNothing) {
  scheduler->schedule(makeNotification("a"), kNow + 1, kNow);
  scheduler.reset();
  RunLoop::main().advance(1s);
  EXPECT_TRUE(fired.empty());
}

}  // namespace local_notification_scheduler_test
