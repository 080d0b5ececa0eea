#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "AppEvents.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"
#include "support/DeviceSandbox.h"

namespace ui_application_notification_test {

using namespace std::chrono_literals;

// Two calls with the same id and repeat give separate objects with equal contents, which the tests
// use to cancel by equality instead of by identity. A repeat of 0 means the notification does not
// repeat.
Ref<UILocalNotification> makeNotification(const std::string& id, unsigned long repeat = 0) {
  auto n = std::make_shared<UILocalNotification>();
  n->alertBody = "body " + id;
  n->alertAction = "View";
  n->repeatInterval = repeat;
  n->userInfo = {{"notificationId", id}};
  return n;
}

// Seconds since the Unix epoch, the scale on which fireDate is set below.
double wallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class UIApplicationNotificationTest : public ::testing::Test {
 protected:
  // The launch leaves its own events in the list; tests that compare events go through goHome
  // first, which drops them.
  void SetUp() override { ASSERT_TRUE(app->launch(kTestDelegate, {})); }
  void goHome() {
    app->deviceHome();
    events->drainEvents();
  }
  // A notification without a notificationId is listed as an empty string, so it still shows up in
  // a comparison instead of being skipped.
  std::vector<std::string> receivedIds() const {
    std::vector<std::string> out;
    for (const auto& n : events->received) out.push_back(n->userInfo.value("notificationId", ""));
    return out;
  }
  // The application pointer must be fetched again, since the old one would still refer to the
  // application from before the restart. The new one is not launched yet: a test that expects
  // deliveries to the delegate has to call launch itself.
  void restart() {
    sandbox.restart();
    app = UIApplication::sharedApplication();
  }

  DeviceSandbox sandbox;
  std::shared_ptr<AppEvents> events = recordAppEvents();
  Ref<UIApplication> app = UIApplication::sharedApplication();
};

TEST_F(UIApplicationNotificationTest, WhileActiveTheDelegateGetsACopyAndNoBannerShows) {
  auto n = makeNotification("a");
  app->presentLocalNotificationNow(n);
  // Changing the original after it was presented shows that the delegate holds a copy: its body is
  // still "body a".
  n->alertBody = "changed afterwards";
  ASSERT_EQ(events->received.size(), 1u);
  EXPECT_NE(events->received[0], n);
  EXPECT_EQ(events->received[0]->alertBody, "body a");
  EXPECT_EQ(sandbox.presenter().count("banner"), 0u);
  EXPECT_TRUE(app->deliveredNotifications().empty());
  EXPECT_TRUE(app->scheduledLocalNotifications().empty());
}

TEST_F(UIApplicationNotificationTest, InTheBackgroundABannerShowsAndATapOpensTheApp) {
  struct Tap {
    const char* name;
    std::function<bool(UIApplication&, RecordingPresenter&, const std::string& id)> tap;
  };
  const std::vector<Tap> taps = {
      {"the person answers the banner",
       [](UIApplication&, RecordingPresenter& p, const std::string&) {
         return p.answerLast("banner", {{"tap", true}});
       }},
      {"the console taps by delivery id",
       [](UIApplication& a, RecordingPresenter&, const std::string& id) {
         return a.deviceTapBanner(id);
       }},
  };
  for (const auto& t : taps) {
    SCOPED_TRACE(t.name);
    // A tap leaves the application active, so each round has to send it to the background again
    // before a banner can appear.
    goHome();
    events->received.clear();
    app->presentLocalNotificationNow(makeNotification("b"));
    EXPECT_TRUE(events->received.empty());
    auto banner = sandbox.presenter().last("banner");
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->fields["alertBody"], "body b");
    EXPECT_EQ(banner->fields["userInfo"]["notificationId"], "b");
    // This is the delivery's id, not the presentation's. It is the key for deliveredNotification
    // and deviceTapBanner, and it stays valid across a restart.
    std::string id = banner->fields["notification"];
    ASSERT_NE(app->deliveredNotification(id), nullptr);

    ASSERT_TRUE(t.tap(*app, sandbox.presenter(), id));
    // The tap reopens the application, and the notification is handed over between the foreground
    // broadcast and didBecomeActive, so the delegate receives it while inactive.
    EXPECT_EQ(events->drainEvents(),
              (std::vector<std::string>{
                  "willEnterForeground@background", UIApplicationWillEnterForegroundNotification,
                  "didReceiveLocalNotification@inactive", "didBecomeActive@active",
                  UIApplicationDidBecomeActiveNotification}));
    EXPECT_EQ(receivedIds(), std::vector<std::string>{"b"});
    EXPECT_EQ(app->deliveredNotification(id), nullptr);
    // The first tap used the delivery up, so a second one with the same id finds nothing and is
    // refused.
    EXPECT_FALSE(app->deviceTapBanner(id));
  }
}

TEST_F(UIApplicationNotificationTest, ABannerDismissedWithoutATapLeavesTheAppInTheBackground) {
  goHome();
  app->presentLocalNotificationNow(makeNotification("c"));
  ASSERT_TRUE(sandbox.presenter().answerLast("banner", {{"tap", false}}));
  EXPECT_TRUE(events->events.empty());
  EXPECT_EQ(app->applicationState(), UIApplicationState::Background);
  // Closing the banner without a tap does not use the delivery up; it can still be opened later.
  EXPECT_EQ(app->deliveredNotifications().size(), 1u);
}

TEST_F(UIApplicationNotificationTest, ADeliveredBadgeNumberBecomesTheIconBadge) {
  goHome();
  auto n = makeNotification("d");
  n->applicationIconBadgeNumber = 4;
  app->presentLocalNotificationNow(n);
  EXPECT_EQ(app->applicationIconBadgeNumber(), 4);
  auto badge = sandbox.presenter().last("badge");
  ASSERT_TRUE(badge);
  EXPECT_EQ(badge->fields["number"], 4);
}

TEST_F(UIApplicationNotificationTest, ARepeatingNotificationFiresEachIntervalUntilCancelled) {
  struct Cancel {
    const char* name;
    std::function<void(UIApplication&)> cancel;
  };
  // The second way passes a new object with the same contents; 64 is the value of
  // NSCalendarUnitMinute, so the repeat interval matches too.
  const std::vector<Cancel> cancels = {
      {"the scheduled object itself",
       [](UIApplication& a) { a.cancelLocalNotification(a.scheduledLocalNotifications().at(0)); }},
      {"an equal notification",
       [](UIApplication& a) { a.cancelLocalNotification(makeNotification("r", 64)); }},
      {"all of them", [](UIApplication& a) { a.cancelAllLocalNotifications(); }},
  };
  for (const auto& c : cancels) {
    SCOPED_TRACE(c.name);
    events->received.clear();
    // Presenting a repeating notification delivers it at once and also schedules the next one,
    // hence one received and one scheduled.
    app->presentLocalNotificationNow(makeNotification("r", NSCalendarUnitMinute));
    EXPECT_EQ(events->received.size(), 1u);
    ASSERT_EQ(app->scheduledLocalNotifications().size(), 1u);

    // The interval runs from the presentation: nothing new at 59 s, the second delivery at 60 s,
    // the third at 120 s. The 180 s after the cancel would hold three more.
    RunLoop::main().advance(59s);
    EXPECT_EQ(events->received.size(), 1u);
    RunLoop::main().advance(1s);
    EXPECT_EQ(events->received.size(), 2u);
    RunLoop::main().advance(60s);
    EXPECT_EQ(events->received.size(), 3u);

    c.cancel(*app);
    EXPECT_TRUE(app->scheduledLocalNotifications().empty());
    RunLoop::main().advance(180s);
    EXPECT_EQ(events->received.size(), 3u);
  }
}

TEST_F(UIApplicationNotificationTest, CancellingLeavesOtherNotificationsScheduled) {
  app->presentLocalNotificationNow(makeNotification("keep", NSCalendarUnitMinute));
  app->presentLocalNotificationNow(makeNotification("drop", NSCalendarUnitMinute));
  app->cancelLocalNotification(makeNotification("drop", NSCalendarUnitMinute));
  auto left = app->scheduledLocalNotifications();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]->userInfo["notificationId"], "keep");
  // Both notifications were delivered once when presented; clearing those leaves just what the
  // next minute brings.
  events->received.clear();
  RunLoop::main().advance(60s);
  EXPECT_EQ(receivedIds(), std::vector<std::string>{"keep"});
}

TEST_F(UIApplicationNotificationTest, CancellingWithdrawsTheDeliveredNotificationsItMatches) {
  struct Cancel {
    const char* name;
    std::function<void(UIApplication&)> cancel;
    const char* withdrawn;  // the notificationId whose deliveries go; null: every delivery
  };
  const std::vector<Cancel> cancels = {
      {"the scheduled object itself",
       [](UIApplication& a) {
         for (const auto& n : a.scheduledLocalNotifications())
           if (n->userInfo["notificationId"] == "drop") a.cancelLocalNotification(n);
       },
       "drop"},
      {"an equal notification",
       [](UIApplication& a) { a.cancelLocalNotification(makeNotification("drop", 64)); }, "drop"},
      {"all of them", [](UIApplication& a) { a.cancelAllLocalNotifications(); }, nullptr},
  };
  goHome();
  for (const auto& c : cancels) {
    SCOPED_TRACE(c.name);
    // Repeating notifications from the round before may still be scheduled and would add banners
    // to this one. The presenter is cleared after the cancel, so that withdrawals it causes are
    // not counted here.
    app->cancelAllLocalNotifications();
    sandbox.presenter().clear();
    app->presentLocalNotificationNow(makeNotification("keep", NSCalendarUnitMinute));
    app->presentLocalNotificationNow(makeNotification("drop", NSCalendarUnitMinute));
    RunLoop::main().advance(60s);
    // Two notifications, each shown once when presented and once after 60 s, make four banners.
    ASSERT_EQ(sandbox.presenter().count("banner"), 4u);
    // A cancel that matches nothing shown withdraws nothing.
    app->cancelLocalNotification(makeNotification("never shown"));
    EXPECT_TRUE(sandbox.presenter().withdrawals().empty());

    c.cancel(*app);
    // The list is read after the cancel: withdrawing takes banners off the screen but leaves their
    // entries in deliveredNotifications, otherwise nothing would be expected here.
    std::vector<std::string> expected;
    for (const auto& [id, n] : app->deliveredNotifications())
      if (!c.withdrawn || n->userInfo["notificationId"] == c.withdrawn) expected.push_back(id);
    ASSERT_FALSE(expected.empty());
    // A cancel withdraws its matches in one batch, with the ids in the order in which
    // deliveredNotifications lists them.
    EXPECT_EQ(sandbox.presenter().withdrawals(), std::vector<std::vector<std::string>>{expected});
    // What was cancelled fires no more; what was not goes on.
    sandbox.presenter().clear();
    RunLoop::main().advance(60s);
    std::vector<std::string> shownAfter;
    for (const auto& b : sandbox.presenter().ofKind("banner"))
      shownAfter.push_back(b.fields["userInfo"]["notificationId"]);
    EXPECT_EQ(shownAfter,
              c.withdrawn ? std::vector<std::string>{"keep"} : std::vector<std::string>{});
  }
}

TEST_F(UIApplicationNotificationTest, AScheduledNotificationFiresAtItsDateOnce) {
  auto n = makeNotification("later");
  // The date is taken from the real clock while the loop is moved by hand. Checking at 290 s and
  // 310 s, ten seconds either side of 300, leaves room for the time the test itself takes.
  n->fireDate = wallNow() + 300;
  app->scheduleLocalNotification(n);
  EXPECT_EQ(app->scheduledLocalNotifications().size(), 1u);
  RunLoop::main().advance(290s);
  EXPECT_TRUE(events->received.empty());
  RunLoop::main().advance(20s);
  EXPECT_EQ(receivedIds(), std::vector<std::string>{"later"});
  // Without a repeat interval, firing removes it from the schedule, and the further 600 s bring no
  // second delivery.
  EXPECT_TRUE(app->scheduledLocalNotifications().empty());
  RunLoop::main().advance(600s);
  EXPECT_EQ(events->received.size(), 1u);
}

TEST_F(UIApplicationNotificationTest, CancelAllStopsEveryPendingNotificationAndIsPersisted) {
  auto later = makeNotification("later");
  later->fireDate = wallNow() + 30;
  app->scheduleLocalNotification(later);
  app->presentLocalNotificationNow(makeNotification("r", NSCalendarUnitMinute));
  events->received.clear();
  app->cancelAllLocalNotifications();
  RunLoop::main().advance(600s);
  EXPECT_TRUE(events->received.empty());
  // The new application reads its schedule from the device file, so an empty list here means that
  // the cancel was saved and not just applied in memory.
  restart();
  EXPECT_TRUE(app->scheduledLocalNotifications().empty());
}

TEST_F(UIApplicationNotificationTest, ScheduledNotificationsSurviveARestartAndFireAfterLaunch) {
  app->presentLocalNotificationNow(makeNotification("r", NSCalendarUnitMinute));
  restart();
  auto kept = app->scheduledLocalNotifications();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]->userInfo["notificationId"], "r");
  EXPECT_EQ(kept[0]->repeatInterval, NSCalendarUnitMinute);
  events->received.clear();
  // The schedule is back before launch, but the delegate that receives the notification comes with
  // the launch.
  ASSERT_TRUE(app->launch(kTestDelegate, {}));
  // 61 s is past the first minute and short of the second, so exactly one delivery is due.
  RunLoop::main().advance(61s);
  EXPECT_EQ(receivedIds(), std::vector<std::string>{"r"});
}

TEST_F(UIApplicationNotificationTest, ALaunchFromADeliveredNotificationAfterARestart) {
  goHome();
  app->presentLocalNotificationNow(makeNotification("launcher"));
  // The id is noted before the restart, because it is the way to find the delivery again
  // afterwards.
  std::string id = sandbox.presenter().last("banner")->fields["notification"];

  restart();
  EXPECT_EQ(app->deliveredNotification("n-unknown"), nullptr);
  auto n = app->deliveredNotification(id);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->userInfo["notificationId"], "launcher");
  EXPECT_EQ(n->alertBody, "body launcher");

  events->received.clear();
  ASSERT_TRUE(app->launch(kTestDelegate, {{UIApplicationLaunchOptionsLocalNotificationKey, n}}));
  // Pointers are compared: the delegate and launchOptions both get the very object that was passed
  // to launch.
  EXPECT_EQ(events->launchOptions.at(UIApplicationLaunchOptionsLocalNotificationKey), n);
  EXPECT_EQ(app->launchOptions().at(UIApplicationLaunchOptionsLocalNotificationKey), n);
  // The launch carries it; it is not delivered a second time.
  EXPECT_TRUE(events->received.empty());
  // Launching with the notification uses up its delivery, as a tap on the banner does.
  EXPECT_EQ(app->deliveredNotification(id), nullptr);
}

TEST_F(UIApplicationNotificationTest, TheBadgeIsShownOnChangeAndKeptAcrossRestarts) {
  app->setApplicationIconBadgeNumber(5);
  // Setting the number it already has shows nothing, so one presentation is expected from the two
  // calls.
  app->setApplicationIconBadgeNumber(5);
  auto shown = sandbox.presenter().ofKind("badge");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].fields["number"], 5);
  restart();
  EXPECT_EQ(app->applicationIconBadgeNumber(), 5);
  EXPECT_EQ(app->deviceState()["badge"], 5);
}

TEST_F(UIApplicationNotificationTest, ACorruptDeviceFileIsSetAsideAndTheDeviceStartsAfresh) {
  const std::string cases[] = {
      "{\"badge\": 9, truncated",
      "{\"badge\": 9, \"x\": " + std::string(64, '[') + std::string(64, ']') + "}",
  };
  for (const auto& garbage : cases) {
    SCOPED_TRACE(garbage.substr(0, 40));
    std::filesystem::remove(sandbox.folder() / "device.json.corrupt");
    app->setApplicationIconBadgeNumber(9);
    ASSERT_TRUE(app->synchronizeDevice());
    ASSERT_TRUE(ns::writeFileAtomically(sandbox.folder() / "device.json", garbage));
    ns::LogCapture log;
    restart();
    EXPECT_EQ(app->applicationIconBadgeNumber(), 0);
    EXPECT_TRUE(log.contains("device.json is unreadable; set aside as device.json.corrupt"));
    EXPECT_EQ(ns::readFile(sandbox.folder() / "device.json.corrupt"), garbage);
  }

  app->setApplicationIconBadgeNumber(2);
  ASSERT_TRUE(app->synchronizeDevice());
  auto text = ns::readFile(sandbox.folder() / "device.json");
  ASSERT_TRUE(text);
  auto json = nlohmann::json::parse(*text, nullptr, false);
  ASSERT_TRUE(json.is_object());
  EXPECT_EQ(json["badge"], 2);
}

TEST_F(UIApplicationNotificationTest, ADeviceFileThatCannotBeReadIsSetAsideNotOverwritten) {
  app->setApplicationIconBadgeNumber(9);
  ASSERT_TRUE(app->synchronizeDevice());
  // There, but not a file that can be read: what it holds must survive the next save.
  const auto file = sandbox.folder() / "device.json";
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
  ASSERT_TRUE(ns::writeFileAtomically(file / "kept", "by hand"));
  ns::LogCapture log;
  restart();
  EXPECT_EQ(app->applicationIconBadgeNumber(), 0);
  EXPECT_TRUE(log.contains("device.json cannot be read; set aside as device.json.unreadable"));
  EXPECT_EQ(ns::readFile(sandbox.folder() / "device.json.unreadable" / "kept"), "by hand");

  app->setApplicationIconBadgeNumber(3);
  ASSERT_TRUE(app->synchronizeDevice());
  auto text = ns::readFile(file);
  ASSERT_TRUE(text);
  EXPECT_EQ(nlohmann::json::parse(*text, nullptr, false)["badge"], 3);

  // A second one is set aside beside the first, not over it.
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);
  restart();
  EXPECT_TRUE(std::filesystem::is_directory(sandbox.folder() / "device.json.unreadable-2"));
  EXPECT_EQ(ns::readFile(sandbox.folder() / "device.json.unreadable" / "kept"), "by hand");
}

TEST_F(UIApplicationNotificationTest, MistypedMembersOfTheDeviceFileFallBackToDefaults) {
  // The text parses, so the file is not set aside; each member is judged by itself. The string
  // badge becomes 0, the scheduled 3 is dropped, the other entry stays without its numeric
  // alertBody, and the delivery with a numeric id is dropped.
  ASSERT_TRUE(ns::writeFileAtomically(
      sandbox.folder() / "device.json",
      R"({"badge": "seven", "scheduled": [3, {"notification": {"alertBody": 1}}],
          "delivered": [{"id": 5}], "pushToken": "zz", "settings": {"systemVersion": 8}})"));
  restart();
  EXPECT_EQ(app->applicationIconBadgeNumber(), 0);
  ASSERT_EQ(app->scheduledLocalNotifications().size(), 1u);
  EXPECT_FALSE(app->scheduledLocalNotifications()[0]->alertBody);
  EXPECT_TRUE(app->deliveredNotifications().empty());
  // The stored "zz" is not accepted as a token, and the device has one of length 32 instead.
  EXPECT_EQ(app->pushToken()->length(), 32u);
  EXPECT_EQ(app->deviceSettings().systemVersion, UIApplication::DeviceSettings{}.systemVersion);
}

}  // namespace ui_application_notification_test
