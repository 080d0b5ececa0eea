/*
 * Drives both ways of asking for remote notifications on a sandboxed device and checks when, how
 * often and with what the delegate is answered. A test launches the application, registers through
 * an entry of the form table and drains the main run loop, because the answer is queued there and
 * shows up in the shared event record after the drain. Restarting the sandbox and launching again
 * separates what belongs to the device from what belongs to one run.
 */
#include <gtest/gtest.h>

#include <functional>

#include "AppEvents.h"
#include "platform/foundation/RunLoop.h"
#include "support/DeviceSandbox.h"

namespace {

struct Form {
  const char* name;
  std::function<void(UIApplication&)> registerFor;
  const char* recordedKey;
  nlohmann::json recorded;
};

const std::vector<Form> kForms = {
    {"older call with types", [](UIApplication& a) { a.registerForRemoteNotificationTypes(7); },
     "remoteNotificationTypes", 7},
    {"settings, then remote notifications",
     [](UIApplication& a) {
       a.registerUserNotificationSettings(
           UIUserNotificationSettings::settingsForTypescategories(7, {}));
       a.registerForRemoteNotifications();
     },
     "userNotificationTypes", 7},
};

class UIApplicationRegistrationTest : public ::testing::Test {
 protected:
  void launch() {
    app = UIApplication::sharedApplication();
    ASSERT_TRUE(app->launch(kTestDelegate, {}));
  }
  void restart() {
    sandbox.restart();
    launch();
  }

  DeviceSandbox sandbox;
  std::shared_ptr<AppEvents> events = recordAppEvents();
  Ref<UIApplication> app;
};

TEST_F(UIApplicationRegistrationTest, BothFormsAnswerLaterWithOneTokenKeptAcrossRestarts) {
  launch();
  for (const auto& form : kForms) {
    SCOPED_TRACE(form.name);
    events->tokens.clear();
    form.registerFor(*app);
    EXPECT_TRUE(events->tokens.empty()) << "answered before the main queue ran";
    // The registration is recorded during the call itself, so this is read before the drain; the
    // token is what waits.
    EXPECT_EQ(app->deviceState()["registration"][form.recordedKey], form.recorded);
    RunLoop::main().drain();
    ASSERT_EQ(events->tokens.size(), 1u);
    EXPECT_EQ(events->tokens[0]->length(), 32u);
    EXPECT_EQ(events->tokens[0]->bytes(), app->pushToken()->bytes());
  }
  auto first = app->pushToken()->bytes();
  // Thirty-two zero bytes would pass the length check above, so an unfilled token is ruled out
  // here.
  EXPECT_NE(first, std::vector<std::uint8_t>(32, 0));

  restart();
  events->tokens.clear();
  kForms[0].registerFor(*app);
  RunLoop::main().drain();
  ASSERT_EQ(events->tokens.size(), 1u);
  // Compared with the bytes copied before the restart, since launch() has put a new object into
  // app by now.
  EXPECT_EQ(events->tokens[0]->bytes(), first);
  EXPECT_TRUE(events->failures.empty());
}

TEST_F(UIApplicationRegistrationTest, ASetFailureAnswersWithItsTextUntilCleared) {
  launch();
  app->deviceSetPushFailure("no valid push entitlement");
  restart();  // the failure setting is part of the device
  for (const auto& form : kForms) {
    SCOPED_TRACE(form.name);
    events->failures.clear();
    form.registerFor(*app);
    RunLoop::main().drain();
    EXPECT_TRUE(events->tokens.empty());
    ASSERT_EQ(events->failures.size(), 1u);
    EXPECT_NE(events->failures[0]->description().find("no valid push entitlement"),
              std::string::npos);
  }
  app->deviceSetPushFailure(std::nullopt);
  // The loop left tokens empty, so the single token counted below comes from this registration.
  kForms[1].registerFor(*app);
  RunLoop::main().drain();
  EXPECT_EQ(events->tokens.size(), 1u);
}

TEST_F(UIApplicationRegistrationTest, AnApplicationGoneBeforeTheAnswerAnswersNobody) {
  launch();
  kForms[0].registerFor(*app);
  ASSERT_GT(RunLoop::main().pendingCount(), 0u);
  UIApplication::resetSharedApplication();
  // The fixture holds its own reference, which would keep the application alive after the shared
  // one is reset.
  app.reset();
  // The queued work still runs, as the count above zero shows, but it finds no application to
  // answer for.
  EXPECT_GT(RunLoop::main().drain(), 0u);
  EXPECT_TRUE(events->tokens.empty());
}

}  // namespace
