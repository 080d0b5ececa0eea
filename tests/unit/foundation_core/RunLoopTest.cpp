#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/NSDate.h"
#include "platform/foundation/RunLoop.h"

using namespace std::chrono_literals;

class RunLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop.reset();
    loop.setManualClock(true);
  }
  void TearDown() override {
    loop.reset();
    loop.setManualClock(false);
  }
  // A reference to the process-wide loop, not a loop of the test's own, so whatever a test leaves
  // in it must be cleared in TearDown.
  RunLoop& loop = RunLoop::main();
};

TEST_F(RunLoopTest, TasksRunInPostingOrderAndTasksPostedByTasksRunInTheSameDrain) {
  std::vector<int> order;
  loop.post([&] {
    order.push_back(1);
    // Posted while the drain is under way, it goes behind task 2, which was already waiting; the
    // same drain still runs it, hence the count of 3.
    loop.post([&] { order.push_back(3); });
  });
  loop.post([&] { order.push_back(2); });
  EXPECT_EQ(loop.drain(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(RunLoopTest, ATaskThatThrowsDoesNotStopTheOthers) {
  std::vector<int> order;
  loop.post([&] { order.push_back(1); });
  loop.post([] { throw std::runtime_error("bad task"); });
  loop.post([&] { order.push_back(2); });
  // The task that threw is counted as run, and its exception does not leave drain().
  EXPECT_EQ(loop.drain(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(RunLoopTest, TimersFireOnlyWhenTheManualClockReachesThemInDueOrder) {
  std::vector<std::string> fired;
  loop.postAfter(5s, [&] { fired.push_back("5s"); });
  loop.postAfter(1s, [&] { fired.push_back("1s"); });
  // Same due time as the first timer, so posting order decides between them.
  loop.postAfter(5s, [&] { fired.push_back("5s-second"); });
  loop.drain();
  EXPECT_TRUE(fired.empty());
  // One millisecond short of 5s: the 1s timer fires, the two at 5s do not until the next advance.
  loop.advance(4999ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"1s"}));
  loop.advance(1ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"1s", "5s", "5s-second"}));
}

TEST_F(RunLoopTest, ATimerSeesTheClockAtItsOwnTimeWhenAdvancePassesSeveral) {
  auto start = loop.now();
  std::vector<RunLoop::Duration> seen;
  // now() is read inside the callback: the clock must stop at 1s and at 3s on its way to 10s, not
  // jump to the end first.
  loop.postAfter(1s, [&] { seen.push_back(loop.now() - start); });
  loop.postAfter(3s, [&] { seen.push_back(loop.now() - start); });
  loop.advance(10s);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], RunLoop::Duration(1s));
  EXPECT_EQ(seen[1], RunLoop::Duration(3s));
}

TEST_F(RunLoopTest, DispatchAfterOnTheMainQueueUsesTheLoopClock) {
  bool fired = false;
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_SEC), dispatch_get_main_queue(),
                 [&] { fired = true; });
  loop.advance(4s);
  EXPECT_FALSE(fired);
  loop.advance(1s);
  EXPECT_TRUE(fired);
}

TEST_F(RunLoopTest, TasksPostedFromOtherThreadsRunOnTheLoopThread) {
  loop.setManualClock(false);
  // Atomic, though the tasks run on the loop's thread, as is the flag below; the posting threads
  // only queue work.
  std::atomic<int> ran{0};
  std::atomic<bool> allOnMain{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i)
        loop.post([&] {
          if (!loop.isMainThread()) allOnMain = false;
          ++ran;
        });
    });
  // After the joins all 4 * 50 = 200 tasks have been posted, so the wait below is only for the
  // loop to run them.
  for (auto& t : threads) t.join();
  EXPECT_TRUE(loop.runUntil([&] { return ran == 200; }, 5s));
  EXPECT_TRUE(allOnMain);
}

TEST_F(RunLoopTest, StopEndsRun) {
  loop.setManualClock(false);
  int ran = 0;
  loop.post([&] { ++ran; });
  loop.post([&] { loop.stop(); });
  loop.post([&] { ++ran; });
  loop.run();
  // Only the first task must have run; whether the one behind stop() still runs is left open. A
  // loop that ignored stop() would never return from run().
  EXPECT_GE(ran, 1);
}

// Work that posts its next part for now (a flood of page calls taken in slices) keeps something
// due at every moment: a stop still ends the loop after the task that asked for it.
TEST_F(RunLoopTest, StopEndsRunWhileWorkKeepsPostingMore) {
  loop.setManualClock(false);
  constexpr int kParts = 100000;
  int parts = 0, afterStop = 0;
  bool stopped = false;
  std::function<void()> part = [&] {
    if (stopped) ++afterStop;
    if (++parts < kParts) loop.post(part);
  };
  loop.post(part);
  loop.post([&] {
    stopped = true;
    loop.stop();
  });
  loop.run();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(afterStop, 0) << "the loop went on after the stop";
  EXPECT_LT(parts, kParts);
  // What was due stays queued for whoever runs the loop next.
  EXPECT_EQ(loop.pendingCount(), 1u);
}

// A task may own what posts to the loop as it goes (the browser, whose reader posts here): reset
// lets go of the tasks without its lock. The fault would hang, so it runs in a child with an alarm.
TEST_F(RunLoopTest, ResetLetsGoOfATaskWhoseDestructorPostsToTheLoop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct PostsWhenDropped {
    ~PostsWhenDropped() {
      RunLoop::main().post([] {});
    }
  };
  // Once owned.reset() has run, the queued task holds the last reference, so loop.reset() runs the
  // destructor, and that posts from inside the reset. Exactly one pending task exits with 0; the
  // alarm ends a child that hangs.
  EXPECT_EXIT(
      {
        ::alarm(20);
        auto owned = std::make_shared<PostsWhenDropped>();
        loop.post([owned] {});
        owned.reset();
        loop.reset();
        // The destructor's own task came in after the reset, and waits like any other.
        std::_Exit(loop.pendingCount() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// advance() moves the manual clock in tests, and the device's time ahead of the real clock in the
// host (the console's clock command): the same behaviour is asked of both.
class RunLoopAdvanceTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    loop.reset();
    loop.setManualClock(GetParam());
  }
  void TearDown() override {
    loop.reset();
    loop.setManualClock(false);
  }
  RunLoop& loop = RunLoop::main();
};

// The parameter goes to setManualClock: true is the manual clock, false the real one.
INSTANTIATE_TEST_SUITE_P(Clocks, RunLoopAdvanceTest, ::testing::Values(true, false),
                         [](const auto& clock) { return clock.param ? "Manual" : "Real"; });

TEST_P(RunLoopAdvanceTest, TimersFireInDueOrderEachAtItsOwnTimeAndNoLaterOne) {
  const auto start = loop.now();
  std::vector<std::pair<std::string, RunLoop::Duration>> fired;
  auto at = [&](const char* name) {
    // name is copied because at() has returned by the time the timer fires; the rest is captured
    // by reference from the test body.
    return [&, name] { fired.push_back({name, loop.now() - start}); };
  };
  loop.postAfter(90s, at("90s"));
  loop.postAfter(30s, at("30s"));
  loop.postAfter(60s, at("60s"));
  loop.postAfter(1h, at("1h"));
  loop.drain();
  EXPECT_TRUE(fired.empty());
  loop.advance(2min);
  ASSERT_EQ(fired.size(), 3u);
  const char* order[] = {"30s", "60s", "90s"};
  const RunLoop::Duration due[] = {30s, 60s, 90s};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(fired[i].first, order[i]);
    // Each sees the clock at its own time (the real clock adds what little time really passed).
    EXPECT_GE(fired[i].second, due[i]);
    EXPECT_LT(fired[i].second, due[i] + 1s);
  }
  // The last timer due was at 90s, yet the clock still goes on to the full 2min.
  EXPECT_GE(loop.now() - start, RunLoop::Duration(2min));
}

TEST_P(RunLoopAdvanceTest, ARepeatingTimerFiresOncePerPeriodPassed) {
  int fired = 0;
  std::function<void()> tick = [&] {
    ++fired;
    // Each firing sets the next from its own due time: 1, 2, 3, 4 and 5min lie within 5min 30s,
    // and the last 30s reaches 6min. tick is captured by reference, so it must outlive every
    // firing.
    loop.postAfter(1min, tick);
  };
  loop.postAfter(1min, tick);
  loop.advance(5min + 30s);
  EXPECT_EQ(fired, 5);
  loop.advance(30s);
  EXPECT_EQ(fired, 6);
}

TEST_P(RunLoopAdvanceTest, DatesAndDispatchTimesMoveWithTheClock) {
  const double before = NSDate::nowSince1970();
  bool fired = false;
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 10 * NSEC_PER_SEC), dispatch_get_main_queue(),
                 [&] { fired = true; });
  loop.advance(9s);
  EXPECT_FALSE(fired);
  loop.advance(1s);
  EXPECT_TRUE(fired);
  // Dates follow the loop's clock: 9s + 1s of advance shows up as 10 seconds, with under a second
  // more for real time passing.
  EXPECT_GE(NSDate::nowSince1970() - before, 10 - 0.001);
  EXPECT_LT(NSDate::nowSince1970() - before, 11);
}

TEST_P(RunLoopAdvanceTest, AnAdvanceFromATimerItFiresCarriesTheOneUnderWayFurther) {
  std::vector<std::string> fired;
  loop.postAfter(10s, [&] {
    fired.push_back("10s");
    // The inner 30s is added to the end of the advance under way, 20s + 30s = 50s, not to the 10s
    // at which this timer fires (40s). So 35s fires and 55s does not.
    loop.advance(30s);
  });
  loop.postAfter(35s, [&] { fired.push_back("35s"); });
  loop.postAfter(55s, [&] { fired.push_back("55s"); });
  const auto start = loop.now();
  loop.advance(20s);
  EXPECT_EQ(fired, (std::vector<std::string>{"10s", "35s"}));
  EXPECT_GE(loop.now() - start, RunLoop::Duration(50s));
  EXPECT_LT(loop.now() - start, RunLoop::Duration(51s));
}

TEST_P(RunLoopAdvanceTest, ATimerInsideAnAdvanceSeesHowFarItStillGoes) {
  EXPECT_EQ(loop.advanceRemaining(), RunLoop::Duration::zero());
  std::vector<RunLoop::Duration> seen;
  for (auto at : {10s, 45s, 60s})
    loop.postAfter(at, [&] { seen.push_back(loop.advanceRemaining()); });
  loop.advance(1min);
  const RunLoop::Duration expected[] = {50s, 15s, 0s};
  ASSERT_EQ(seen.size(), 3u);
  // The real clock's own time passing between the steps adds a little to what is left.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_GE(seen[i], expected[i]) << i;
    EXPECT_LT(seen[i], expected[i] + 1s) << i;
  }
  EXPECT_EQ(loop.advanceRemaining(), RunLoop::Duration::zero());
}
