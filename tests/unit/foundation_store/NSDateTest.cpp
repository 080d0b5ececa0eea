/*
 * Exercises the text form of dates, their ordering, and where the current time comes from. The
 * plain tests use fixed seconds or the system clock. The fixture test switches the main run loop
 * to a manual clock, on which dates move only through advance, and switches it back afterwards for
 * the tests that follow.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/RunLoop.h"

namespace {

TEST(NSDate, DescriptionIsUtcToTheSecond) {
  // Fractions round down, not toward zero: 0.999 is dropped and keeps second 45, while -0.5 falls
  // back to 23:59:59 of the previous day. The last row is a leap day in a century year, which
  // exists because 2000 is divisible by 400.
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01 00:00:00 +0000"},
      {1797173385, "2026-12-13 14:49:45 +0000"},
      {1797173385.999, "2026-12-13 14:49:45 +0000"},
      {-0.5, "1969-12-31 23:59:59 +0000"},
      {951782400, "2000-02-29 00:00:00 +0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    auto date = NSDate::dateWithTimeIntervalSince1970(c.seconds);
    EXPECT_EQ(date->description(), c.text);
    // The %@ placeholder must insert the same text as description().
    EXPECT_EQ(ns::format("fire:%@", date), std::string("fire:") + c.text);
  }
}

TEST(NSDate, CompareOrdersByTime) {
  struct Case {
    double a, b;
    NSComparisonResult expected;
  } cases[] = {
      {1, 2, NSOrderedAscending},
      {2, 1, NSOrderedDescending},
      {5.5, 5.5, NSOrderedSame},
      {-1, 0, NSOrderedAscending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    EXPECT_EQ(NSDate(c.a).compare(NSDate(c.b)), c.expected);
    // Swapping the operands must flip the sign; this works because ascending, same and descending
    // are -1, 0 and 1.
    EXPECT_EQ(NSDate(c.b).compare(NSDate(c.a)), -c.expected);
  }
}

TEST(NSDate, NowFollowsTheWallClock) {
  using namespace std::chrono;
  // The date is read between two readings of the system clock, so it must fall inside that
  // interval.
  double before = duration<double>(system_clock::now().time_since_epoch()).count();
  double now = NSDate::date()->timeIntervalSince1970();
  double after = duration<double>(system_clock::now().time_since_epoch()).count();
  // The two clocks are read a moment apart; a millisecond is far more than that takes.
  EXPECT_GE(now, before - 1e-3);
  EXPECT_LE(now, after + 1e-3);
}

class NSDateOnManualClock : public ::testing::Test {
 protected:
  void SetUp() override {
    RunLoop::main().reset();
    RunLoop::main().bindToCurrentThread();
    RunLoop::main().setManualClock(true);
  }
  void TearDown() override {
    // Clears the loop before the clock goes back to real time. Left manual, the clock would stand
    // still for later tests in this process.
    RunLoop::main().reset();
    RunLoop::main().setManualClock(false);
  }
};

TEST_F(NSDateOnManualClock, DatesMoveWithTheRunLoopClock) {
  // Due at 60: after 59 seconds it is still one ahead, and after 59 + 2 = 61 it is one past, hence
  // the -1.0 at the end.
  auto fire = NSDate::dateWithTimeIntervalSinceNow(60);
  RunLoop::main().advance(std::chrono::seconds(59));
  EXPECT_EQ(fire->compare(*NSDate::date()), NSOrderedDescending);
  RunLoop::main().advance(std::chrono::seconds(2));
  EXPECT_EQ(fire->compare(*NSDate::date()), NSOrderedAscending);
  // Real time that passes while the clock stands still does not count (tolerance for the
  // test's own running time, not a speed goal).
  EXPECT_NEAR(fire->timeIntervalSinceNow(), -1.0, 0.5);
}

}  // namespace
