/*
 * Checks that a notification center calls its observers during the post, filtered by name and,
 * where one was given, by sender. The later tests change the observer list from inside a callback:
 * a removal counts at once, while an addition counts from the next post.
 */
#include "platform/foundation/NSNotificationCenter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
class Thing : public NSObject {};
}  // namespace

class NotificationCenterTest : public ::testing::Test {
 protected:
  NSNotificationCenter center;
  // Each int is a counter, and its address also serves as the observer's identity when adding and
  // removing.
  int a = 0, b = 0, c = 0;
};

TEST_F(NotificationCenterTest, PostingIsSynchronousAndMatchesNameAndSender) {
  auto sender = std::make_shared<Thing>();
  auto other = std::make_shared<Thing>();
  Ref<NSObject> seen;
  center.addObserver(&a, "n", [&](const NSNotification& n) {
    ++a;
    seen = n.object;
  });
  // The sender is matched by pointer, so the post from other passes b by; a named no sender and
  // hears both.
  center.addObserver(&b, "n", [&](const NSNotification&) { ++b; }, sender.get());
  center.addObserver(&c, "other", [&](const NSNotification&) { ++c; });

  center.postNotificationName("n", other);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(seen, other);
  center.postNotificationName("n", sender);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 0);
}

TEST_F(NotificationCenterTest, AnObserverRemovingItselfAndAnotherDuringABroadcastIsSafe) {
  std::vector<std::string> calls;
  center.addObserver(&a, "n", [&](const NSNotification&) {
    calls.push_back("a");
    center.removeObserver(&a);
    // b is removed before its turn comes, so this same broadcast must skip it and still reach c.
    center.removeObserver(&b);
  });
  center.addObserver(&b, "n", [&](const NSNotification&) { calls.push_back("b"); });
  center.addObserver(&c, "n", [&](const NSNotification&) { calls.push_back("c"); });
  center.postNotificationName("n");
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));
  center.postNotificationName("n");
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "c", "c"}));
}

TEST_F(NotificationCenterTest, AnObserverAddedDuringABroadcastWaitsForTheNextOne) {
  int late = 0;
  center.addObserver(&a, "n", [&](const NSNotification&) {
    // Only the first post finds a at 0, so b is added once and late ends at 1.
    if (a++ == 0) center.addObserver(&b, "n", [&](const NSNotification&) { ++late; });
  });
  center.postNotificationName("n");
  EXPECT_EQ(late, 0);
  center.postNotificationName("n");
  EXPECT_EQ(late, 1);
}

TEST_F(NotificationCenterTest, RemovingByNameKeepsTheOwnersOtherObservations) {
  center.addObserver(&a, "x", [&](const NSNotification&) { ++a; });
  // Same owner as the line above, though this one counts in b.
  center.addObserver(&a, "y", [&](const NSNotification&) { ++b; });
  center.removeObserver(&a, "x");
  center.postNotificationName("x");
  center.postNotificationName("y");
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
}
