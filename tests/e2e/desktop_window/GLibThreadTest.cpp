// The desktop thread owns GLib's default context from the moment it exists: work posted right
// after its start runs there, in order, never on the thread that posted it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/desktop/GLibThread.h"

TEST(GLibThread, WorkPostedAtItsStartRunsOnItInTheOrderPosted) {
  // The start is a race with the first post; a few rounds give it its chance.
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    GLibThread glib;
    std::vector<int> order;
    std::atomic<int> elsewhere{0};
    for (int i = 0; i < 5; ++i)
      glib.post([&, i] {
        if (!glib.isCurrent()) ++elsewhere;
        order.push_back(i);
      });
    glib.run([] {});
    EXPECT_EQ(elsewhere.load(), 0);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  }
}

TEST(GLibThread, RunWaitsForTheTaskAndPassesItsErrorOn) {
  GLibThread glib;
  std::thread::id ranOn;
  glib.run([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_NE(ranOn, std::this_thread::get_id());
  EXPECT_THROW(glib.run([] { throw std::runtime_error("refused"); }), std::runtime_error);
  glib.stop();
  bool ran = false;
  glib.post([&] { ran = true; });
  glib.run([&] { ran = true; });  // returns: the loop has stopped
  EXPECT_FALSE(ran);
}
