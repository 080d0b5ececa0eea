// Refusals logged bounded: a flood costs a few lines and a count, not a line each.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/desktop/RefusalLog.h"
#include "platform/foundation/NSLog.h"

namespace {

using namespace std::chrono_literals;

// Lines that hold `text` anywhere.
std::size_t refusalLogLinesWith(const ns::LogCapture& log, const std::string& text) {
  std::size_t n = 0;
  for (const auto& line : log.lines()) n += line.find(text) != std::string::npos;
  return n;
}

TEST(RefusalLog, AFloodIsLoggedAFewTimesAMinuteWithTheCountOfTheRest) {
  ns::LogCapture log;
  auto now = std::chrono::steady_clock::time_point() + 1h;
  RefusalLog refusals(RefusalLog::kPerWindow, [&] { return now; });
  constexpr std::size_t kCalls = 20000;
  for (std::size_t i = 0; i < kCalls; ++i) {
    refusals.refused("activation", "refused an activation " + std::to_string(i));
    now += 1ms;  // 20 s of calls: all in the first minute
  }
  // Another kind has lines of its own.
  refusals.refused("url", "refused a URL");
  ASSERT_EQ(log.lines().size(), RefusalLog::kPerWindow + 1);
  EXPECT_TRUE(log.contains("refused an activation 0"));
  EXPECT_TRUE(log.contains("refused an activation 9"));
  EXPECT_FALSE(log.contains("refused an activation 10"));
  EXPECT_TRUE(log.contains("refused a URL"));

  // Still inside the minute: nothing more.
  now = std::chrono::steady_clock::time_point() + 1h + 59s;
  refusals.refused("activation", "refused late in the minute");
  EXPECT_EQ(log.lines().size(), RefusalLog::kPerWindow + 1);

  // After it, the next refusal is logged again, with what went unlogged.
  now += 2s;
  log.clear();
  refusals.refused("activation", "refused after the minute");
  ASSERT_EQ(log.lines().size(), 1u);
  const std::size_t unlogged = kCalls - RefusalLog::kPerWindow + 1;
  EXPECT_EQ(unlogged, 19991u);
  EXPECT_TRUE(log.contains("refused after the minute (and 19,991 more in the minute before)"))
      << log.lines().front();
  // A new minute has begun: its lines count from there, and no count is repeated.
  for (int i = 0; i < 30; ++i) refusals.refused("activation", "again");
  EXPECT_EQ(log.count("again"), RefusalLog::kPerWindow - 1);
  EXPECT_EQ(refusalLogLinesWith(log, "more in the minute before"), 1u);
}

TEST(RefusalLog, AFewRefusalsAreEachLoggedAsTheyCame) {
  ns::LogCapture log;
  auto now = std::chrono::steady_clock::time_point() + 1h;
  RefusalLog refusals(3, [&] { return now; });
  for (int minute = 0; minute < 3; ++minute) {
    for (int i = 0; i < 3; ++i) refusals.refused("url", "refused " + std::to_string(i));
    now += 61s;
  }
  EXPECT_EQ(log.lines().size(), 9u);
  EXPECT_EQ(refusalLogLinesWith(log, "more in the minute before"), 0u);
}

}  // namespace
