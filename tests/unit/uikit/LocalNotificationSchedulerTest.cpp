#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/foundation/NSDate.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/LocalNotificationScheduler.h"
#include "support/DeviceSandbox.h"

namespace local_notification_scheduler_test {

using namespace std::chrono_literals;

// Handed to the scheduler as the current time, so a date of kNow + 10 falls due once the clock has
// been advanced by 10 seconds.
constexpr double kNow = 1'700'000'000;

RunLoop::Duration seconds(double s) {
  return std::chrono::duration_cast<RunLoop::Duration>(std::chrono::duration<double>(s));
}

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
  // Declared last, so it is destroyed first: its callbacks use the members above through this.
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
  // Scheduling was the first change, and leaving the list on firing is the second.
  EXPECT_EQ(changes, 2);
  RunLoop::main().advance(1h);
  EXPECT_TRUE(fired.empty());
}

TEST_F(LocalNotificationSchedulerTest, ARepeatingOneMovesOnByItsIntervalUntilCancelled) {
  auto n = makeNotification("r", NSCalendarUnitMinute);
  scheduler->schedule(n, kNow + 5, kNow);
  for (int firing = 1; firing <= 3; ++firing) {
    // The first firing is due after 5 seconds, the later ones a full interval apart.
    RunLoop::main().advance(firing == 1 ? 5s : 60s);
    EXPECT_EQ(takeFired(), std::vector<std::string>{"r"}) << firing;
    auto entries = scheduler->entries();
    ASSERT_EQ(entries.size(), 1u);
    // The next date counts from the last due date: kNow + 65 after the first firing, then + 125
    // and + 185.
    EXPECT_DOUBLE_EQ(entries[0].nextFireDate, kNow + 5 + 60.0 * firing);
  }
  EXPECT_TRUE(scheduler->cancel(n->copy()));  // an equal object cancels it too
  RunLoop::main().advance(10min);
  EXPECT_TRUE(fired.empty());
}

// A clock that passes several times of a repeating notification delivers it once, for the
// latest of them, and it goes on from the first time after the clock's new reading.
TEST_F(LocalNotificationSchedulerTest, PassingSeveralTimesDeliversOnceForEveryInterval) {
  const struct {
    const char* name;
    unsigned long unit;
    double seconds;
  } units[] = {
      {"second", NSCalendarUnitSecond, 1},
      {"minute", NSCalendarUnitMinute, 60},
      {"hour", NSCalendarUnitHour, 3600},
      {"day", NSCalendarUnitDay, 86400},
      {"week", NSCalendarUnitWeekOfYear, 7 * 86400},
      {"week (older unit)", 256, 7 * 86400},
      {"month", NSCalendarUnitMonth, 30 * 86400},
      {"year", NSCalendarUnitYear, 365 * 86400},
  };
  for (const auto& u : units) {
    SCOPED_TRACE(u.name);
    scheduler->cancelAll();
    takeFired();
    const double start = NSDate::nowSince1970();
    scheduler->schedule(makeNotification(u.name, u.unit), start + 5, start);
    changes = 0;
    // The first time and three more passed, half an interval short of the fifth.
    RunLoop::main().advance(seconds(5 + 3.5 * u.seconds));
    EXPECT_EQ(takeFired(), std::vector<std::string>{u.name});
    EXPECT_EQ(changes, 1);
    auto entries = scheduler->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NEAR(entries[0].nextFireDate, start + 5 + 4 * u.seconds, 0.01);
    // And the series keeps its own times: the fifth comes half an interval later, not before.
    RunLoop::main().advance(seconds(0.5 * u.seconds - 0.25));
    EXPECT_TRUE(fired.empty());
    RunLoop::main().advance(250ms);
    EXPECT_EQ(takeFired(), std::vector<std::string>{u.name});
  }
}

TEST_F(LocalNotificationSchedulerTest, TheLatestTimePassedIsDeliveredWithTheClockReadingIt) {
  const struct {
    const char* name;
    double advance;    // from kNow; the notification repeats every minute from kNow + 60
    double delivered;  // when, from kNow; 0: not delivered
    double next;       // its next time, from kNow
  } cases[] = {
      {"short of the first", 59, 0, 60},
      {"exactly the first", 60, 60, 120},
      {"exactly the third", 180, 180, 240},
      {"just past the third", 180.5, 180, 240},
      {"a year on, to the minute", 365 * 86400.0, 365 * 86400.0, 365 * 86400.0 + 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> at;
    auto own = LocalNotificationScheduler::make(
        [&](const Ref<UILocalNotification>&) { at.push_back(NSDate::nowSince1970()); }, [] {});
    const double start = NSDate::nowSince1970();
    own->schedule(makeNotification("r", NSCalendarUnitMinute), start + 60, start);
    RunLoop::main().advance(seconds(c.advance));
    if (c.delivered == 0) {
      EXPECT_TRUE(at.empty());
    } else {
      ASSERT_EQ(at.size(), 1u);
      EXPECT_NEAR(at[0] - start, c.delivered, 0.01);
    }
    ASSERT_EQ(own->entries().size(), 1u);
    EXPECT_NEAR(own->entries()[0].nextFireDate - start, c.next, 0.01);
  }
}

// A year's advance over 64 notifications that repeat every minute is 64 deliveries and as many
// changes to save, not 33 million.
TEST_F(LocalNotificationSchedulerTest, AYearPassedOverManyRepeatingOnesIsOneDeliveryEach) {
  constexpr int kCount = 64;  // their first times half a second apart, all within a minute
  // A runaway (every minute delivered) is cut short, so that it fails rather than hangs.
  onFired = [&](const Ref<UILocalNotification>&) {
    if (fired.size() > 2 * kCount) scheduler->cancelAll();
  };
  for (int i = 0; i < kCount; ++i)
    scheduler->schedule(makeNotification(std::to_string(i), NSCalendarUnitMinute),
                        kNow + 1 + 0.5 * i, kNow);
  changes = 0;
  RunLoop::main().advance(24h * 365);
  auto got = takeFired();
  std::vector<std::string> expected;
  for (int i = 0; i < kCount; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(changes, kCount);
  EXPECT_EQ(scheduler->entries().size(), static_cast<std::size_t>(kCount));
}

// Each is delivered at the latest of its times passed, so across notifications the deliveries
// follow those times rather than the first ones.
TEST_F(LocalNotificationSchedulerTest, DeliveriesAcrossNotificationsKeepTheOrderOfTheirDates) {
  scheduler->schedule(makeNotification("minutely", NSCalendarUnitMinute), kNow + 10, kNow);
  scheduler->schedule(makeNotification("once"), kNow + 30, kNow);
  scheduler->schedule(makeNotification("hourly", NSCalendarUnitHour), kNow + 20, kNow);
  // minutely's latest: +86410; hourly's: +82820; once: +30.
  RunLoop::main().advance(24h + 15s);
  EXPECT_EQ(takeFired(), (std::vector<std::string>{"once", "hourly", "minutely"}));
  // Then each on its own times again: hourly's next at +86420, minutely's at +86470.
  RunLoop::main().advance(60s);
  EXPECT_EQ(takeFired(), (std::vector<std::string>{"hourly", "minutely"}));
}

// Restored from a device that was off for a while: one delivery at launch, then on its own times.
TEST_F(LocalNotificationSchedulerTest, ARepeatingOneLongPastDueFiresOnceAndKeepsItsTimes) {
  scheduler->restore({{makeNotification("r", NSCalendarUnitMinute), kNow - 3600 - 20}});
  scheduler->armWaiting(kNow);
  RunLoop::main().drain();
  EXPECT_EQ(takeFired(), std::vector<std::string>{"r"});
  ASSERT_EQ(scheduler->entries().size(), 1u);
  EXPECT_NEAR(scheduler->entries()[0].nextFireDate, kNow + 40, 0.01);
  RunLoop::main().advance(39s);
  EXPECT_TRUE(fired.empty());
  RunLoop::main().advance(1s);
  EXPECT_EQ(takeFired(), std::vector<std::string>{"r"});
}

// The device's file may say anything: a date ages ago neither hangs the loop counting its times
// nor fires more than once; one ages ahead does not fire early.
TEST_F(LocalNotificationSchedulerTest, SavedDatesFarOutOfRangeFireOnceOrNotAtAll) {
  scheduler->restore({{makeNotification("ancient", NSCalendarUnitMinute), -1e300},
                      {makeNotification("ancient once"), -1e300},
                      {makeNotification("far", NSCalendarUnitMinute), 1e300},
                      {makeNotification("far once"), kNow + 1e300}});
  scheduler->armWaiting(kNow);
  RunLoop::main().drain();
  EXPECT_EQ(takeFired(), (std::vector<std::string>{"ancient", "ancient once"}));
  auto entries = scheduler->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_GT(entries[0].nextFireDate, kNow);
  EXPECT_LE(entries[0].nextFireDate, kNow + 60);
  RunLoop::main().advance(24h * 365);
  EXPECT_EQ(takeFired(), std::vector<std::string>{"ancient"});
  EXPECT_EQ(scheduler->entries().size(), 3u);
}

TEST_F(LocalNotificationSchedulerTest, CancelAnswersWhetherItFoundSomethingAndOnlyThenChanges) {
  auto a = makeNotification("a"), b = makeNotification("b");
  scheduler->schedule(a, kNow + 10, kNow);
  scheduler->schedule(b, kNow + 10, kNow);
  changes = 0;
  EXPECT_FALSE(scheduler->cancel(makeNotification("c")));
  // Null is answered like an unknown notification, with false and no change.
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
  // Restoring alone starts no timer, so even the entry 30 seconds overdue stays silent for an
  // hour.
  RunLoop::main().advance(1h);
  EXPECT_TRUE(fired.empty());
  EXPECT_EQ(changes, 0);

  auto fresh = LocalNotificationScheduler::make(
      [this](const Ref<UILocalNotification>& n) {
        fired.push_back(n->userInfo.value("notificationId", ""));
      },
      [] {});
  fresh->restore(scheduler->entries());
  // Delays are worked out from the time given here, so it doesn't matter that the clock has
  // already moved an hour.
  fresh->armWaiting(kNow);
  // Runs what is due without moving the clock, which shows the overdue entry needs no further
  // wait.
  RunLoop::main().drain();
  EXPECT_EQ(takeFired(), std::vector<std::string>{"past"});
  fresh->armWaiting(kNow);  // already armed: not a second timer
  RunLoop::main().advance(20s);
  EXPECT_EQ(takeFired(), std::vector<std::string>{"later"});
}

TEST_F(LocalNotificationSchedulerTest, TheHandlerMayCancelWhatJustFired) {
  auto n = makeNotification("r", NSCalendarUnitMinute);
  // Cancels from inside the firing callback, where the repeating entry would otherwise live on for
  // its next minute.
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
  // Drops the fixture's reference while the timer is still pending in the run loop, so the timer
  // must neither keep the scheduler alive nor call into it.
  scheduler.reset();
  RunLoop::main().advance(1s);
  EXPECT_TRUE(fired.empty());
}

}  // namespace local_notification_scheduler_test
