// The launch step: one check, five seconds after launch, with the configured address; never
// again in the same process, whatever the application goes through.
#include <gtest/gtest.h>

#include <chrono>

#include "StoreCheckFixture.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIApplication.h"

using namespace std::chrono_literals;

namespace {

class LaunchVersionCheckTest : public StoreCheckFixture {};

TEST_F(LaunchVersionCheckTest, TheCheckRunsOnceFiveSecondsAfterLaunch) {
  server.route("/lookup", {.body = listing("2.0", "https://store.corvel.example/app/id1")});
  launch();
  auto observed = delegate();
  ASSERT_TRUE(observed);
  // Returning from the background before the timer fires neither starts nor moves the check.
  UIApplication::sharedApplication()->deviceHome();
  RunLoop::main().advance(2s);
  UIApplication::sharedApplication()->deviceReopen();
  RunLoop::main().advance(2999ms);
  EXPECT_TRUE(observed->checks.empty());
  EXPECT_EQ(server.requestCount("/lookup"), 0u);

  RunLoop::main().advance(1ms);
  ASSERT_EQ(observed->checks, std::vector<std::string>{server.url(kLookupPath)});
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return observed->answers == 1; }, 20s));
  EXPECT_EQ(server.requestCount("/lookup"), 1u);
  EXPECT_EQ(sandbox.presenter().count("alert"), 1u);

  // Later trips to the background and back start nothing.
  for (int i = 0; i < 3; ++i) {
    UIApplication::sharedApplication()->deviceHome();
    RunLoop::main().advance(10s);
    UIApplication::sharedApplication()->deviceReopen();
    RunLoop::main().advance(10s);
  }
  EXPECT_EQ(observed->checks.size(), 1u);
  EXPECT_EQ(sandbox.presenter().count("alert"), 1u);
}

TEST_F(LaunchVersionCheckTest, APlainHttpAddressIsUsedWithOneWarningAndHttpsWithoutOne) {
  struct Case {
    std::string url;
    bool warned;
  } cases[] = {
      {server.url(kLookupPath), true},
      {"https://127.0.0.1:1/lookup?id=123456789", false},
      {"HTTP://127.0.0.1:1/lookup?id=123456789", true},
  };
  const std::string warning =
      "StoreLookupURL is plain http: the store's answer is not authenticated";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    TearDown();
    SetUp();
    writeSettings(c.url);
    launch();
    EXPECT_EQ(log->count(warning), c.warned ? 1u : 0u);
    RunLoop::main().advance(5s);
    EXPECT_EQ(delegate()->checks, std::vector<std::string>{c.url});
    auto observed = delegate();
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return observed->answers == 1; }, 20s));
  }
}

}  // namespace
