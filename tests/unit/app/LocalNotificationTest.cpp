/*
 * Checks the plugin from the page's side and the phone's side: deliveries to the page, scheduling
 * and cancelling, the queue, the badge and the push token. Most tests launch, send actions through
 * the bridge, and then compare page events, scheduled notifications, sounds and log lines. The
 * launch notification is held in static state, which is taken either by ready or by the next
 * delivery. The queue fills while the app is in use and is emptied by the broadcasts sent when it
 * leaves the foreground. Scripts and presentations add up within a test, so loops clear what they
 * are about to count.
 */
#include <gmock/gmock.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "LocalNotificationFixture.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSTimeZone.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/services/ShareService.h"
#include "platform/webshell/ShellNotifications.h"

using nlohmann::json;
using Events = std::vector<std::pair<bool, std::string>>;
using ::testing::IsEmpty;

namespace {
// The lists of expected sounds put the beep before the vibration, because the order of playing is
// compared too.
constexpr long kBeep = 1007;
constexpr long kVibrate = 4095;
}  // namespace

class LocalNotificationTest : public LocalNotificationFixture {};

// --- The launch notification ---

TEST_F(LocalNotificationTest, LaunchFromANotificationIsDeliveredOnceByReadyAsInactive) {
  // The notification comes in through the launch options, so the plugin has to keep it until the
  // page is loaded and calls ready.
  launchWith({{UIApplicationLaunchOptionsLocalNotificationKey, notificationWithId("42")}});
  EXPECT_TRUE(LocalNotification::hasLaunchNotification());
  EXPECT_THAT(pageEvents(), IsEmpty()) << "nothing reaches the page before it asks";

  call("ready", json::array());
  // Reported as inactive although the app is active by now: the flag tells how the notification
  // was opened, and this one started the app.
  EXPECT_EQ(pageEvents(), (Events{{false, "42"}}));
  EXPECT_FALSE(LocalNotification::hasLaunchNotification());
  EXPECT_FALSE(LocalNotification::launchNotification());

  call("ready", json::array());
  EXPECT_EQ(pageEvents().size(), 1u) << "a second ready gives nothing";
}

TEST_F(LocalNotificationTest, ReadyWithoutALaunchNotificationDoesNothing) {
  launchWith();
  EXPECT_FALSE(LocalNotification::hasLaunchNotification());
  call("ready", json::array());
  // Checks all scripts and not only page events, so ready may not send an answer either.
  EXPECT_THAT(webView()->scripts(), IsEmpty());
}

TEST_F(LocalNotificationTest, WithoutReadyTheNextDeliveryTakesTheLaunchStateThenStateRulesAgain) {
  launchWith({{UIApplicationLaunchOptionsLocalNotificationKey, notificationWithId("launch")}});
  // Makes sure the app really is active, so the false in the first event below can only come from
  // the pending launch notification.
  ASSERT_EQ(app()->applicationState(), UIApplicationState::Active);
  app()->presentLocalNotificationNow(notificationWithId("first"));
  app()->presentLocalNotificationNow(notificationWithId("second"));
  // The first delivery uses up the launch state and is reported inactive; the second follows the
  // real state. The launch notification itself never reaches the page, so "launch" is not in the
  // list.
  EXPECT_EQ(pageEvents(), (Events{{false, "first"}, {true, "second"}}));
  EXPECT_FALSE(LocalNotification::hasLaunchNotification());
  call("ready", json::array());
  EXPECT_EQ(pageEvents().size(), 2u);
}

TEST_F(LocalNotificationTest, TerminationReleasesTheLaunchNotificationAndStopsObserving) {
  launchWith({{UIApplicationLaunchOptionsLocalNotificationKey, notificationWithId("9")}});
  ASSERT_TRUE(LocalNotification::launchNotification());
  // Only the broadcast is posted and the app itself goes on, so the static state can still be
  // looked at afterwards.
  NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationWillTerminateNotification,
                                                             app());
  EXPECT_FALSE(LocalNotification::launchNotification());
  // No longer observed: the launch broadcast, whose options still hold the notification, does
  // not set it again.
  NSNotificationCenter::defaultCenter().postNotificationName(
      UIApplicationDidFinishLaunchingNotification, app());
  EXPECT_FALSE(LocalNotification::launchNotification());
}

// --- Deliveries ---

TEST_F(LocalNotificationTest, ActiveFollowsTheApplicationStateWhenTheNotificationArrives) {
  launchWith();
  // While active the notification reaches the app at once.
  call("addNotification", {"now", {{"message", "hello"}}});
  // From the background the person opens it from its banner.
  app()->deviceHome();
  // In the background this only puts up a banner. The page hears of it when the banner is tapped,
  // and then as inactive.
  app()->presentLocalNotificationNow(notificationWithId("later"));
  auto banner = presenter_->last("banner");
  ASSERT_TRUE(banner);
  EXPECT_EQ(pageEvents(), (Events{{true, "now"}})) << "a banner is not a delivery";
  ASSERT_TRUE(app()->deviceTapBanner(banner->fields["notification"].get<std::string>()));
  // A notification whose user info has no id, as another plugin's.
  app()->presentLocalNotificationNow(notificationWithId("(none)"));
  // The missing id arrives as the text "(null)". The last event is active again because the tap
  // brought the app back to the foreground.
  EXPECT_EQ(pageEvents(), (Events{{true, "now"}, {false, "later"}, {true, "(null)"}}));
}

// An id may be given as a number or as text, but its text form is what is stored, sent to the page
// and compared on cancel. So 7 and "7" are the same id, and the empty text is a valid one.
TEST_F(LocalNotificationTest, TheIdIsItsTextFormInTheNotificationTheEventAndTheCancel) {
  launchWith();
  struct Case {
    json given;
    std::string text;
  } cases[] = {{7, "7"}, {"7", "7"}, {-12, "-12"}, {7.5, "7.5"}, {"a b", "a b"}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.dump());
    webView()->clearScripts();
    call("addNotification", {c.given, json::object()});
    ASSERT_EQ(scheduled().size(), 1u);
    EXPECT_EQ(scheduled()[0]->userInfo, (json{{"notificationId", c.text}}));
    EXPECT_EQ(pageEvents(), (Events{{true, c.text}}));
    // Cancels with the text even where the id was given as a number: -12 is added and "-12"
    // removes it.
    call("cancelNotification", {c.text});
    EXPECT_THAT(scheduled(), IsEmpty());
  }
}

TEST_F(LocalNotificationTest, CancelMatchesTheIdTextOnly) {
  launchWith();
  call("addNotification", {7, json::object()});
  call("addNotification", {"8", json::object()});
  // Values that look close to 7 must not match: "07" and "7 " differ as text although they would
  // read as the same number. No argument, null, true and an object match nothing, and none of them
  // cancels everything.
  for (const json& args :
       {json::array(), json{"07"}, json{"7 "}, json{nullptr}, json{true}, json{json::object()}}) {
    call("cancelNotification", args);
    EXPECT_EQ(scheduled().size(), 2u) << args.dump();
  }
  // The number 7 becomes the text "7" and so finds the first notification; the one with id "8"
  // stays.
  call("cancelNotification", {7});
  ASSERT_EQ(scheduled().size(), 1u);
  EXPECT_EQ(scheduled()[0]->userInfo["notificationId"], "8");
}

TEST_F(LocalNotificationTest, ANotificationIsFilledInAsTheOptionsSay) {
  launchWith();
  call("addNotification", {"n", {{"message", "你好"}, {"badge", "4"}, {"title", "unused"}}});
  auto shown = scheduled();
  ASSERT_EQ(shown.size(), 1u);
  const auto& n = *shown[0];
  EXPECT_EQ(n.timeZone, NSTimeZone::defaultTimeZone()->name());
  EXPECT_TRUE(n.hasAction);
  EXPECT_EQ(n.alertBody, "你好");
  EXPECT_EQ(n.alertAction, "View");
  EXPECT_EQ(n.applicationIconBadgeNumber, 4);
  // 64 is the calendar unit for a minute, 1 << 6. Because it repeats, a notification stays
  // scheduled after it was shown, which is what lets these tests find it in scheduled().
  EXPECT_EQ(n.repeatInterval, 64u);
  EXPECT_EQ(n.userInfo, (json{{"notificationId", "n"}}));
  // Without a fire date the notification is presented at once. It names no sound either: the beep
  // and the vibration are played separately and reach the presenter as sounds.
  EXPECT_FALSE(n.fireDate);
  EXPECT_FALSE(n.soundName);
}

TEST_F(LocalNotificationTest, OptionsGiveBodyBadgeAndSoundsByTheirRules) {
  launchWith();
  // A sound plays when its option is absent or reads as the whole number 0. Text is read up to the
  // first character that does not fit, so "2x" is 2 and silent while "abc" is 0 and beeps; 0.9 is
  // cut to 0 and beeps. The badge is read the same way: " -3x" gives -3, 2.9 gives 2, and values
  // too large stop at the largest long.
  struct Case {
    const char* name;
    json options;
    // Empty when the options hold no usable message: an absent, empty or non-text message sets no
    // alert body.
    std::optional<std::string> body;
    long badge;  // 0: not set
    // The text "010" and the number 10 silence the vibration but still beep: only the exact text
    // "10" leads to the share sheet.
    std::vector<long> sounds;
  } cases[] = {
      {"no options", json::object(), std::nullopt, 0, {kBeep, kVibrate}},
      {"empty message", {{"message", ""}}, std::nullopt, 0, {kBeep, kVibrate}},
      {"message", {{"message", "hi"}}, "hi", 0, {kBeep, kVibrate}},
      {"message not text", {{"message", 5}}, std::nullopt, 0, {kBeep, kVibrate}},
      {"soundCon 1, shockCon text 1", {{"soundCon", 1}, {"shockCon", "1"}}, {}, 0, {}},
      {"soundCon text 0, shockCon 0",
       {{"soundCon", "0"}, {"shockCon", 0}},
       {},
       0,
       {kBeep, kVibrate}},
      {"soundCon text 2x", {{"soundCon", "2x"}}, {}, 0, {kVibrate}},
      {"soundCon 0.9", {{"soundCon", 0.9}}, {}, 0, {kBeep, kVibrate}},
      {"soundCon -1", {{"soundCon", -1}}, {}, 0, {kVibrate}},
      {"soundCon text abc", {{"soundCon", "abc"}}, {}, 0, {kBeep, kVibrate}},
      {"soundCon null", {{"soundCon", nullptr}}, {}, 0, {kBeep, kVibrate}},
      {"soundCon true", {{"soundCon", true}}, {}, 0, {kBeep, kVibrate}},
      {"shockCon 010", {{"shockCon", "010"}}, {}, 0, {kBeep}},
      {"shockCon 10 and a blank", {{"shockCon", "10 "}}, {}, 0, {kBeep}},
      {"shockCon the number 10", {{"shockCon", 10}}, {}, 0, {kBeep}},
      {"badge 0", {{"badge", 0}}, {}, 0, {kBeep, kVibrate}},
      {"badge 5", {{"badge", 5}}, {}, 5, {kBeep, kVibrate}},
      {"badge text", {{"badge", " -3x"}}, {}, -3, {kBeep, kVibrate}},
      {"badge 2.9", {{"badge", 2.9}}, {}, 2, {kBeep, kVibrate}},
      {"badge huge", {{"badge", 1e300}}, {}, std::numeric_limits<long>::max(), {kBeep, kVibrate}},
      {"badge text huge",
       {{"badge", "99999999999999999999999"}},
       {},
       std::numeric_limits<long>::max(),
       {kBeep, kVibrate}},
      {"badge a dictionary", {{"badge", json::object()}}, {}, 0, {kBeep, kVibrate}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sounds are recorded across rounds, so they are cleared here; cancelling everything leaves
    // the new notification alone in the schedule.
    presenter_->clear();
    call("cancelAllNotifications", json::array());
    call("addNotification", {"x", c.options});
    auto shown = scheduled();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->alertBody, c.body);
    EXPECT_EQ(shown[0]->applicationIconBadgeNumber, c.badge);
    EXPECT_EQ(sounds(), c.sounds);
  }
}

TEST_F(LocalNotificationTest, AnotherNotificationWithTheSameIdReplacesTheScheduledOne) {
  launchWith();
  call("addNotification", {"a", {{"message", "first"}}});
  call("addNotification", {"b", {{"message", "other"}}});
  call("addNotification", {"a", {{"message", "second"}}});
  std::vector<std::string> bodies;
  for (const auto& n : scheduled()) bodies.push_back(n->alertBody.value_or(""));
  // Compared in any order, since only the set matters here: "first" must be gone and "other"
  // untouched.
  EXPECT_THAT(bodies, ::testing::UnorderedElementsAre("other", "second"));
  // Replacing is still a delivery, so there are three events for two scheduled notifications.
  EXPECT_EQ(pageEvents(), (Events{{true, "a"}, {true, "b"}, {true, "a"}}));
}

TEST_F(LocalNotificationTest, MalformedCallsAreIgnoredWithALogLine) {
  launchWith();
  // Either the id has no text form (missing, null, true, a list, an object) or the options are
  // something other than a dictionary. A badge call with no argument at all is not listed, as it
  // is valid and sets 0.
  struct Case {
    const char* action;
    json arguments;
  } cases[] = {
      {"addNotification", json::array()},
      {"addNotification", {nullptr, json::object()}},
      {"addNotification", {true, json::object()}},
      {"addNotification", {json::array({1}), json::object()}},
      {"addNotification", {"x", "not a dictionary"}},
      {"addNotification", {"x", json::array({1, 2})}},
      {"addNotification", {"x", 3}},
      {"queueNotification", json::array()},
      {"queueNotification", {json::object(), json::object()}},
      {"queueNotification", {"x", "not a dictionary"}},
      {"setApplicationBadge", {json::array()}},
      {"setApplicationBadge", {false}},
  };
  // A number that differs from 0, so a refused badge call that wrongly resets the badge is
  // noticed.
  app()->setApplicationIconBadgeNumber(6);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.arguments.dump());
    log_->clear();
    presenter_->clear();
    // Uses a real callback id, because with "INVALID" a wrongly sent answer could stay hidden.
    call(c.action, c.arguments, "cb1");
    EXPECT_EQ(log_->lines().size(), 1u) << "one line says why";
    EXPECT_THAT(presenter_->presentations(), IsEmpty());
    EXPECT_THAT(scheduled(), IsEmpty());
    EXPECT_TRUE(plugin()->notificationQueue()->empty());
    EXPECT_EQ(app()->applicationIconBadgeNumber(), 6);
  }
  // Scripts are not cleared inside the loop, so this one check covers every case.
  EXPECT_THAT(webView()->scripts(), IsEmpty()) << "no answer, no event";
}

TEST_F(LocalNotificationTest, MissingOrNullOptionsAreNoOptions) {
  launchWith();
  for (const json& args : {json{"x"}, json{"x", nullptr}}) {
    SCOPED_TRACE(args.dump());
    presenter_->clear();
    call("addNotification", args);
    // Still one in the second round, because the same id replaces the notification from the first.
    ASSERT_EQ(scheduled().size(), 1u);
    EXPECT_FALSE(scheduled()[0]->alertBody);
    EXPECT_EQ(sounds(), (std::vector<long>{kBeep, kVibrate}));
  }
}

// --- The queue ---

TEST_F(LocalNotificationTest, QueuedNotificationsArePresentedOnceWhenTheAppLeavesTheForeground) {
  launchWith();
  call("queueNotification", {"q", {{"message", "first"}}});
  call("queueNotification", {"q", {{"message", "second"}, {"badge", 2}}});
  call("queueNotification", {7, {{"message", "seven"}, {"soundCon", 1}, {"shockCon", "1"}}});
  // Three calls leave two entries, as the second "q" replaces the first. The options are replaced
  // whole and not merged, and the numeric id 7 is kept under the text "7".
  ASSERT_EQ(plugin()->notificationQueue()->size(), 2u);
  EXPECT_EQ(plugin()->notificationQueue()->at("q"), (json{{"message", "second"}, {"badge", 2}}));
  EXPECT_THAT(presenter_->presentations(), IsEmpty()) << "nothing is shown while queued";

  // Leaving the foreground sends will-resign-active and did-enter-background: one flush.
  app()->deviceHome();
  EXPECT_TRUE(plugin()->notificationQueue()->empty());
  std::vector<std::string> bodies;
  for (const auto& banner : presenter_->ofKind("banner"))
    bodies.push_back(banner.fields["alertBody"].get<std::string>());
  // The order in which queued entries are presented is not part of what is promised here.
  EXPECT_THAT(bodies, ::testing::UnorderedElementsAre("second", "seven"));
  EXPECT_EQ(sounds(), (std::vector<long>{kBeep, kVibrate})) << "the second entry is silent";
  // Only the "q" entry carries a badge; the other one has none and must leave the 2 alone.
  EXPECT_EQ(app()->applicationIconBadgeNumber(), 2);
  EXPECT_THAT(pageEvents(), IsEmpty()) << "the app was no longer active";

  presenter_->clear();
  app()->deviceReopen();
  // Leaving the foreground a second time shows nothing, so presented entries really left the
  // queue.
  app()->deviceHome();
  EXPECT_EQ(presenter_->count("banner"), 0u);
}

TEST_F(LocalNotificationTest, EmptyingTheQueueWithoutAViewControllerShowsNoShareSheet) {
  launchWith();
  // Queueing takes the share options like any others. They take effect only when the queue is
  // emptied, and by then there is no controller to show a sheet over.
  call("queueNotification", {"s", {{"shockCon", "10"}, {"soundCon", "http://link.example/"}}});
  app()->deviceHome();
  drain();
  EXPECT_EQ(presenter_->count("share"), 0u);
  EXPECT_EQ(presenter_->count("banner"), 0u);
  EXPECT_THAT(sounds(), IsEmpty());
  EXPECT_TRUE(log_->contains("LocalNotification: no view controller to show the share sheet over"));
  // The registrations were made all the same.
  auto wechat = ShareService::registration("wechat");
  ASSERT_TRUE(wechat);
  // The link reached the registration, so the share branch did run and stopped only at showing the
  // sheet.
  EXPECT_EQ(wechat->url, "http://link.example/");
}

TEST_F(LocalNotificationTest, TheBareObjectHasNoQueueNoWebViewAndObservesNothing) {
  launchWith();
  // Taken after the launch, so the count already includes the observers of the plugin the app made
  // itself.
  auto observers = NSNotificationCenter::defaultCenter().observerCount();
  {
    auto bare = std::make_shared<LocalNotification>();
    EXPECT_FALSE(bare->notificationQueue());
    EXPECT_FALSE(bare->webView());
    EXPECT_FALSE(bare->viewController());
    EXPECT_EQ(NSNotificationCenter::defaultCenter().observerCount(), observers);
  }
  // Destroying the bare object must not take away observers that belong to others.
  EXPECT_EQ(NSNotificationCenter::defaultCenter().observerCount(), observers);
}

// --- Badge and push token ---

TEST_F(LocalNotificationTest, BadgeActionsAnswerByTheirCallbackRules) {
  launchWith();
  using Answers = std::vector<std::pair<std::string, json>>;
  // The cases run in order and share one badge, so each get answers what the set before it left:
  // 3.7 is cut to 3 and then read as 3. A set answers null and is silent for "INVALID", while a
  // get answers even then.
  struct Case {
    const char* action;
    json arguments;
    const char* callbackId;
    long badgeAfter;
    Answers answers;
  } cases[] = {
      {"setApplicationBadge", {5}, "LocalNotification1", 5, {{"LocalNotification1", nullptr}}},
      {"setApplicationBadge", {"12"}, "INVALID", 12, {}},
      {"setApplicationBadge", {-4}, "INVALID", -4, {}},
      {"setApplicationBadge", json::array(), "INVALID", 0, {}},
      {"getApplicationBadge", json::array(), "INVALID", 0, {{"INVALID", 0}}},
      {"setApplicationBadge", {3.7}, "INVALID", 3, {}},
      {"getApplicationBadge", json::array(), "LocalNotification2", 3, {{"LocalNotification2", 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.arguments.dump() + " " + c.callbackId);
    webView()->clearScripts();
    call(c.action, c.arguments, c.callbackId);
    EXPECT_EQ(app()->applicationIconBadgeNumber(), c.badgeAfter);
    EXPECT_EQ(successCallbacks(), c.answers);
    // One script for each expected answer and nothing more, so an extra script of any kind fails
    // the case.
    EXPECT_EQ(webView()->scripts().size(), c.answers.size());
  }
}

TEST_F(LocalNotificationTest, CancellingAllNotificationsLeavesTheBadge) {
  launchWith();
  call("setApplicationBadge", {3});
  call("addNotification", {"a", json::object()});
  call("addNotification", {"b", json::object()});
  call("cancelAllNotifications", json::array());
  EXPECT_THAT(scheduled(), IsEmpty());
  // The badge was set by its own action and does not belong to the notifications, so cancelling
  // them all leaves it at 3.
  EXPECT_EQ(app()->applicationIconBadgeNumber(), 3);
}

TEST_F(LocalNotificationTest, PushTokenIsAnsweredAsStoredOrAsNull) {
  // Has to come before the launch, which would otherwise store a token and leave no case without
  // one.
  app()->deviceSetPushFailure("no network");  // the launch's registration stores nothing
  launchWith();
  call("getPushToken", json::array(), "LocalNotification1");
  call("getPushToken", json::array(), "INVALID");
  // Registration stores the device's token in its text form.
  app()->delegate()->applicationdidRegisterForRemoteNotificationsWithDeviceToken(
      *app(), app()->pushToken());
  auto stored = NSUserDefaults::standardUserDefaults()->stringForKey("pushtoken");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 73u);
  call("getPushToken", json::array(), "LocalNotification2");
  call("getPushToken", json::array(), "INVALID");
  // Four calls give two answers: unlike getApplicationBadge, getPushToken says nothing for
  // "INVALID", whether a token is stored or not.
  EXPECT_EQ(successCallbacks(),
            (std::vector<std::pair<std::string, json>>{{"LocalNotification1", nullptr},
                                                       {"LocalNotification2", *stored}}));
}

// --- The queue's bound and the broadcasts that empty it ---

TEST_F(LocalNotificationTest, TheQueueHoldsAsManyIdsAsThePhoneSchedules) {
  launchWith();
  // The ids 0 to 63 are all different as text, so each call adds an entry and the queue is exactly
  // full.
  for (int i = 0; i < 64; ++i)
    call("queueNotification", {i, {{"message", std::string("m").append(std::to_string(i))}}});
  ASSERT_EQ(plugin()->notificationQueue()->size(), 64u);
  log_->clear();
  // The 65th id is refused with a log line. No older entry is pushed out to make room.
  call("queueNotification", {"one more", {{"message", "refused"}}});
  EXPECT_EQ(
      log_->lines(),
      std::vector<std::string>{
          "LocalNotification: queueNotification ignored: 64 notifications are queued already"});
  EXPECT_EQ(plugin()->notificationQueue()->count("one more"), 0u);
  // A queued id is still replaced when the queue is full.
  log_->clear();
  // The limit applies to new ids only: 7 is already queued as "7", so its options change and the
  // size stays 64.
  call("queueNotification", {7, {{"message", "replaced"}}});
  EXPECT_THAT(log_->lines(), IsEmpty());
  EXPECT_EQ(plugin()->notificationQueue()->size(), 64u);
  EXPECT_EQ(plugin()->notificationQueue()->at("7"), (json{{"message", "replaced"}}));

  app()->deviceHome();
  EXPECT_EQ(presenter_->count("banner"), 64u);
  // Emptied, the queue takes new ids again.
  call("queueNotification", {"one more", json::object()});
  EXPECT_EQ(plugin()->notificationQueue()->size(), 1u);
}

TEST_F(LocalNotificationTest, EachLeaveForegroundBroadcastAloneEmptiesTheQueueOnce) {
  launchWith();
  // Each broadcast is posted by hand and on its own. Going home sends both, which would hide it if
  // the plugin listened to only one of them.
  for (const std::string& broadcast :
       {UIApplicationWillResignActiveNotification, UIApplicationDidEnterBackgroundNotification}) {
    SCOPED_TRACE(broadcast);
    presenter_->clear();
    call("queueNotification", {"a", {{"message", "first"}}});
    call("queueNotification", {"b", {{"message", "second"}}});
    // The app stays active, so nothing shows as a banner: each presented notification is
    // scheduled (it repeats) and beeps and vibrates once.
    NSNotificationCenter::defaultCenter().postNotificationName(broadcast, app());
    EXPECT_EQ(scheduled().size(), 2u);
    EXPECT_EQ(sounds(), (std::vector<long>{kBeep, kVibrate, kBeep, kVibrate}));
    EXPECT_TRUE(plugin()->notificationQueue()->empty());
    NSNotificationCenter::defaultCenter().postNotificationName(broadcast, app());
    // The count goes on from the four sounds above: two entries with a beep and a vibration each,
    // and none added.
    EXPECT_EQ(sounds().size(), 4u) << "a second broadcast finds the queue empty";
    // Clears the schedule, so that the next round's count of two is made up of its own
    // notifications.
    app()->cancelAllLocalNotifications();
  }
}

TEST_F(LocalNotificationTest, ADestroyedPluginHearsNoMoreBroadcasts) {
  launchWith();
  auto& center = NSNotificationCenter::defaultCenter();
  // An observer that hears the broadcast before the plugin does, and lets go of the plugin
  // while the broadcast goes on.
  int heard = 0;
  Ref<LocalNotification> doomed;
  // Registered before the plugin exists, as the test relies on observers being called in the order
  // they were added. It releases the last reference, so the plugin is destroyed between two calls
  // of the same broadcast.
  center.addObserver(this, UIApplicationWillResignActiveNotification, [&](const NSNotification&) {
    ++heard;
    doomed.reset();
  });
  // Counted after the test's own observer was added, so the later comparison concerns the plugin's
  // observers alone.
  const std::size_t before = center.observerCount();
  auto view = std::make_shared<FakeWebView>();
  doomed = std::make_shared<LocalNotification>(view);
  ASSERT_GT(center.observerCount(), before);
  // Called on the object itself, because a message over the bridge would go to the app's own
  // plugin. The entry gives a stray flush something to present.
  doomed->queueNotification(PluginCommand(json::array({"q", {{"message", "queued"}}}), "",
                                          "LocalNotification", "queueNotification"));

  // The app's own plugin hears this too, but its queue is empty, so any notification or sound
  // below could only come from the destroyed one.
  center.postNotificationName(UIApplicationWillResignActiveNotification, app());
  EXPECT_EQ(heard, 1);
  // Shows that the observer held the only reference left: neither the center nor the view keeps
  // the plugin alive.
  ASSERT_FALSE(doomed);
  EXPECT_EQ(center.observerCount(), before) << "every observer of the plugin is gone";
  for (const std::string& broadcast :
       {UIApplicationWillResignActiveNotification, UIApplicationDidEnterBackgroundNotification,
        LocalNotificationBroadcast}) {
    center.postNotificationName(broadcast, notificationWithId("late"));
  }
  // The observer's function refers to local variables of this test, so it must be removed before
  // they go out of scope.
  center.removeObserver(this);
  EXPECT_THAT(scheduled(), IsEmpty()) << "the queued notification was never presented";
  EXPECT_THAT(sounds(), IsEmpty());
  // Looks at the destroyed plugin's own view, since the app's plugin may well pass the late
  // notification on to the app's page.
  EXPECT_THAT(view->scripts(), IsEmpty());
}
