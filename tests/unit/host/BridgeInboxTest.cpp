#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "ManualLoopTest.h"
#include "host/web/BridgeInbox.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"

namespace bridge_inbox_test {

using namespace std::chrono_literals;

class BridgeInboxTest : public ManualLoopTest {
 protected:
  // An inbox whose handler notes each call, and the other work of the loop among them ("*").
  std::shared_ptr<BridgeInbox> inbox(BridgeInbox::Limits limits) {
    return BridgeInbox::make(
        [this](const std::string& payload, std::uint64_t) { seen.push_back(payload); }, limits);
  }
  std::vector<std::string> seen;
};

// However many calls wait, the loop's other work runs after one slice of them; the calls keep
// their order. A slice ends at its count or at its time, whichever comes first.
TEST_F(BridgeInboxTest, TheLoopsOtherWorkRunsBetweenSlices) {
  struct Case {
    const char* name;
    BridgeInbox::Limits limits;
    std::size_t slice;  // the calls before the other work
  };
  const Case cases[] = {
      {"by count", {64, std::chrono::hours(1), 64u << 20}, 64},
      {"by time", {100000, 0us, 64u << 20}, 1},  // a slice takes at least one call
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seen.clear();
    auto calls = inbox(c.limits);
    for (int i = 0; i < 2000; ++i) calls->push(std::to_string(i), 1);
    loop.post([this] { seen.push_back("*"); });
    loop.drain();
    ASSERT_EQ(seen.size(), 2001u);
    const auto other = std::find(seen.begin(), seen.end(), "*") - seen.begin();
    EXPECT_EQ(static_cast<std::size_t>(other), c.slice);
    seen.erase(seen.begin() + other);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(seen[i], std::to_string(i));
    EXPECT_EQ(calls->waiting(), 0u);
  }
}

// A stop asked for by the loop's other work (a quit, a signal) ends the loop at the end of the
// slice under way; what the page sent after is left unhandled.
TEST_F(BridgeInboxTest, AStopEndsTheLoopBetweenTwoSlices) {
  loop.setManualClock(false);
  auto calls = inbox({64, std::chrono::hours(1), 64u << 20});
  for (int i = 0; i < 100000; ++i) calls->push("call", 1);
  loop.post([this] { loop.stop(); });
  loop.run();
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(calls->waiting(), 100000u - 64u);
}

// Past its bound the inbox drops calls: the first drop of the burst is logged at once, the count
// once the burst has been worked through, and the calls kept are handled.
TEST_F(BridgeInboxTest, CallsPastTheBoundAreDroppedAndCounted) {
  ns::LogCapture log;
  // Room for ten calls of 36 bytes (a call counts 64 bytes beyond its text).
  auto calls = inbox({64, std::chrono::hours(1), 10 * 100});
  const std::string payload(36, 'x');
  for (int i = 0; i < 100; ++i) calls->push(payload, 1);
  EXPECT_EQ(calls->waiting(), 10u);
  EXPECT_EQ(calls->droppedCount(), 90u);
  EXPECT_TRUE(log.contains(
      "The page's bridge calls come faster than the app takes them: 1000 bytes wait; dropping "
      "calls until there is room"));
  loop.drain();
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_TRUE(
      log.contains("The page's bridge calls came faster than the app took them: 90 dropped"));
  // With room again, calls are taken.
  calls->push(payload, 1);
  loop.drain();
  EXPECT_EQ(seen.size(), 11u);
}

TEST_F(BridgeInboxTest, ACallThatThrowsIsLoggedAndTheNextOnesRun) {
  ns::LogCapture log;
  auto calls = BridgeInbox::make(
      [this](const std::string& payload, std::uint64_t document) {
        if (payload == "bad") throw std::runtime_error("the plugin broke");
        seen.push_back(payload + "@" + std::to_string(document));
      },
      {64, std::chrono::hours(1), 64u << 20});
  calls->push("a", 1);
  calls->push("bad", 1);
  calls->push("c", 2);
  loop.drain();
  EXPECT_EQ(seen, (std::vector<std::string>{"a@1", "c@2"}));
  EXPECT_TRUE(log.contains("a bridge call failed: the plugin broke"));
}

// The slice holds the inbox weakly: calls of a view that has gone are never handled.
TEST_F(BridgeInboxTest, AnInboxThatHasGoneHandlesNothing) {
  auto calls = inbox({64, std::chrono::hours(1), 64u << 20});
  calls->push("call", 1);
  calls.reset();
  loop.drain();
  EXPECT_TRUE(seen.empty());
}

}  // namespace bridge_inbox_test
