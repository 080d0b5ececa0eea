// The share branch of addNotification, against pictures of the bundle's own web content (served
// by the platform's URL loading without any network).
#include <gmock/gmock.h>

#include <chrono>
#include <string>
#include <vector>

#include "Classes/AppDelegate.h"
#include "LocalNotificationFixture.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Files.h"
#include "platform/services/ShareService.h"
#include "plugins/ShareSheetLaunch.h"
#include "support/ImageFixtures.h"

using nlohmann::json;
using ::testing::IsEmpty;

namespace {
// The sheet's targets are compared with this list as a JSON array, so the order counts as well as
// the names.
const std::vector<std::string> kTargets = {
    "sinaweibo", "tencentweibo", "wechatsession", "wechattimeline", "qzone",
    "qq",        "renren",       "douban",        "email",          "sms"};
}  // namespace

// Puts one whole and one damaged picture into the bundle's web content, then launches. Each test
// sends addNotification with share options and reads the sheet from the presenter. Tests that go
// round several times must answer the sheet before the next call, because a second one is not
// shown while the first is up.
class LocalNotificationShareTest : public LocalNotificationFixture {
 protected:
  void SetUp() override {
    LocalNotificationFixture::SetUp();
    auto www = ns::Environment::bundleFolder() / "www";
    ASSERT_TRUE(
        ns::writeFileAtomically(www / "picture.png", fixtures::asString(fixtures::png(48, 32))));
    ASSERT_TRUE(ns::writeFileAtomically(
        www / "broken.png", fixtures::asString(fixtures::truncated(fixtures::png(48, 32), 40))));
    launchWith();
  }

  // The text "10" in shockCon is what selects the share branch; the number 10 or "10 " does not. A
  // null message or soundCon leaves its key out, so the option is absent rather than null.
  static json shareOptions(json message, json soundCon = "http://link.example/a") {
    json options = {{"shockCon", "10"}, {"title", "看看这个"}};
    if (!message.is_null()) options["message"] = std::move(message);
    if (!soundCon.is_null()) options["soundCon"] = std::move(soundCon);
    return options;
  }

  // The sheet, once the image read has ended (it runs on a loading thread).
  std::optional<Presentation> waitForSheet() {
    // Keeps the main loop running while the picture is read, for ten seconds at most. It returns
    // at once if an earlier sheet is still recorded, so loops clear the presenter first.
    RunLoop::main().runUntil([&] { return presenter_->count("share") > 0; },
                             std::chrono::seconds(10));
    return presenter_->last("share");
  }

  // Only for use after a launch: the delegate is used without a null check.
  Ref<ShellViewController> controller() const {
    return std::dynamic_pointer_cast<AppDelegate>(app()->delegate())->viewController();
  }
};

TEST_F(LocalNotificationShareTest, TheSheetShowsTextImageAndTheTenTargetsOverTheController) {
  // The picture is 48 by 32, two different numbers, so swapped width and height would show.
  call("addNotification", {"ignored", shareOptions("http://app.localhost/picture.png")});
  auto sheet = waitForSheet();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->fields["text"], "看看这个");
  EXPECT_EQ(sheet->fields["image"]["width"], 48);
  EXPECT_EQ(sheet->fields["image"]["height"], 32);
  EXPECT_EQ(sheet->fields["targets"], json(kTargets));
  EXPECT_TRUE(controller()->presentedViewController()) << "presented over the main controller";
  EXPECT_EQ(ShareService::lastSheetAppKey(), "0123456789abcdef01234567");
  EXPECT_TRUE(ShareService::isLogEnabled());

  // No notification, no sound, no answer: the sheet is all.
  EXPECT_THAT(scheduled(), IsEmpty());
  EXPECT_EQ(presenter_->count("sound"), 0u);
  EXPECT_EQ(presenter_->count("banner"), 0u);
  EXPECT_THAT(webView()->scripts(), IsEmpty());
}

TEST_F(LocalNotificationShareTest, RegistrationsCarryTheLatestLinkAtEveryCall) {
  call("addNotification", {1, shareOptions(nullptr, "http://one.example/")});
  ASSERT_TRUE(waitForSheet());
  // The first sheet is cancelled and the loop drained, otherwise the second call would find the
  // controller busy and show nothing.
  ASSERT_TRUE(presenter_->answerLast("share", {{"cancel", true}}));
  drain();
  call("addNotification", {1, shareOptions(nullptr, "http://two.example/")});
  // There is no picture to read here, so the drain inside call is enough and no wait is needed.
  ASSERT_EQ(presenter_->count("share"), 2u);

  for (const char* platform : {"wechat", "qq", "sinaweibo", "tencentweibo", "renren"}) {
    SCOPED_TRACE(platform);
    auto registration = ShareService::registration(platform);
    ASSERT_TRUE(registration);
    // One configuration for each of the two calls: the platforms are registered again every time,
    // which is how the second link replaces the first.
    EXPECT_EQ(registration->configurations, 2u);
  }
  auto wechat = ShareService::registration("wechat");
  EXPECT_EQ(wechat->appId, "wx0123456789abcdef");
  EXPECT_EQ(wechat->url, "http://two.example/");
  auto qq = ShareService::registration("qq");
  EXPECT_EQ(qq->appId, "1101234567");
  EXPECT_EQ(qq->appKey, "AbBsCiHt73330084");
  EXPECT_EQ(qq->url, "http://two.example/");
  for (const char* platform : {"sinaweibo", "tencentweibo"}) {
    EXPECT_TRUE(ShareService::registration(platform)->singleSignOn);
    EXPECT_EQ(ShareService::registration(platform)->url, "http://two.example/");
  }
  EXPECT_TRUE(ShareService::registration("renren")->singleSignOn);
}

TEST_F(LocalNotificationShareTest, ALinkThatIsNoTextIsPassedOnAsNone) {
  for (const json& link : {json(nullptr), json(0), json(json::object())}) {
    SCOPED_TRACE(link.dump());
    presenter_->clear();
    // Starts without a soundCon key, so the null link in the list tests an absent key, while 0 and
    // the empty object test values of the wrong type.
    json options = shareOptions(nullptr, nullptr);
    if (!link.is_null()) options["soundCon"] = link;
    call("addNotification", {1, options});
    ASSERT_TRUE(waitForSheet());
    EXPECT_FALSE(ShareService::registration("wechat")->url);
    EXPECT_FALSE(ShareService::registration("sinaweibo")->url);
    // In the ordinary branch a soundCon that reads as zero gives a beep; the share branch uses the
    // same option as its link and plays nothing.
    EXPECT_EQ(presenter_->count("sound"), 0u) << "no beep, whatever soundCon holds";
    ASSERT_TRUE(presenter_->answerLast("share", {{"cancel", true}}));
    drain();
  }
}

TEST_F(LocalNotificationShareTest, TheSheetOpensWithoutAnImageWhenThereIsNone) {
  // The messages fail at different points: no text at all, no usable URL, content that is no whole
  // picture, a resource that does not exist, and schemes other than http. All must end in the same
  // sheet without an image.
  struct Case {
    const char* name;
    json message;
  } cases[] = {
      {"absent", nullptr},
      {"not text", 42},
      {"not a URL", "::not a url::"},
      {"a page, not a picture", "http://app.localhost/index.html"},
      {"a damaged picture", "http://app.localhost/broken.png"},
      {"missing in the bundle", "http://app.localhost/nothing.png"},
      {"a local file", "file:///etc/hostname"},
      {"another scheme", "ftp://127.0.0.1/picture.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the wait would end at once on the previous round's sheet and check the wrong
    // one.
    presenter_->clear();
    call("addNotification", {1, shareOptions(c.message)});
    auto sheet = waitForSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->fields["image"].is_null());
    EXPECT_EQ(sheet->fields["targets"].size(), 10u);
    ASSERT_TRUE(presenter_->answerLast("share", {{"cancel", true}}));
    drain();
  }
}

TEST_F(LocalNotificationShareTest, WithoutTitleTheSheetHasNoText) {
  json options = shareOptions(nullptr);
  // Removed by hand, since shareOptions always puts a title in.
  options.erase("title");
  call("addNotification", {1, options});
  auto sheet = waitForSheet();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->fields["text"].is_null());
}

TEST_F(LocalNotificationShareTest, TheChosenTargetIsLoggedAndTheSheetGoes) {
  // The answer is what the person does with the sheet. A target the sheet does not offer shares
  // nothing, yet it closes the sheet just as a choice or a cancel does.
  struct Case {
    json answer;
    const char* logged;
  } cases[] = {
      {{{"target", "wechatsession"}}, "ShareService: shared to wechatsession"},
      {{{"target", "email"}}, "ShareService: shared to email"},
      {{{"target", "myspace"}}, "ShareService: the sheet offers no such target; nothing shared"},
      {{{"cancel", true}}, "ShareService: share cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    // The log is emptied each round, so the expected line can only come from this answer.
    log_->clear();
    call("addNotification", {1, shareOptions(nullptr)});
    ASSERT_TRUE(waitForSheet());
    ASSERT_TRUE(presenter_->answerLast("share", c.answer));
    drain();
    EXPECT_TRUE(log_->contains(c.logged)) << ::testing::PrintToString(log_->lines());
    EXPECT_FALSE(controller()->presentedViewController());
  }
  EXPECT_FALSE(log_->contains("0123456789abcdef01234567")) << "keys are never logged";
  EXPECT_FALSE(log_->contains("AbBsCiHt73330084"));
}

TEST_F(LocalNotificationShareTest, ASecondSheetWhileOneIsUpIsNotShown) {
  call("addNotification", {1, shareOptions(nullptr)});
  ASSERT_TRUE(waitForSheet());
  // No answer was given to the first sheet, so the controller is still presenting when this call
  // arrives. The second request is dropped with a log line, not kept for later.
  call("addNotification", {1, shareOptions(nullptr)});
  drain();
  EXPECT_EQ(presenter_->count("share"), 1u);
  EXPECT_TRUE(log_->contains(
      "ShareService: the view controller already presents something; no share sheet"));
}

TEST_F(LocalNotificationShareTest, TheServiceLogGoesOnAlsoWhenNoSheetIsShown) {
  // Goes to ShareSheetLaunch directly instead of through the bridge, so that the test decides
  // whether a controller exists and how long it lives.
  struct Case {
    const char* name;
    json message;
    bool controllerAtCall;  // a controller is there when the branch runs, and goes right after
  } cases[] = {
      {"no view controller", nullptr, false},
      {"the controller goes while the image is read", "http://app.localhost/picture.png", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Logging switched on by the round before would make the check below pass by itself, so the
    // service starts afresh.
    ShareService::reset();
    log_->clear();
    auto options = NotificationOptions::fromArgument(shareOptions(c.message));
    ASSERT_TRUE(options);
    auto controller = c.controllerAtCall ? std::make_shared<UIViewController>() : nullptr;
    ShareSheetLaunch::launch(*options, controller, ShareSheetLaunch::Limits());
    // Drops the test's own reference while the picture may still be loading. The launch must not
    // keep the controller alive, or the sheet would be shown and the awaited log line would never
    // come.
    controller.reset();
    const char* noSheet = "LocalNotification: no view controller to show the share sheet over";
    // Waits for the log line rather than for a sheet, because in the second case the missing
    // controller is noticed only after the image read has ended.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return log_->contains(noSheet); },
                                         std::chrono::seconds(10)));
    EXPECT_EQ(presenter_->count("share"), 0u);
    EXPECT_TRUE(ShareService::isLogEnabled());
  }
}
