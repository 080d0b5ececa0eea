// The demo page's SMS, print and show buttons in the host, watched on its JSON console as a
// person (or a script) would see them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/HostProcess.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class MessagingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = fs::temp_directory_path() /
              ("corvel-e2e-messaging-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(device_);
    // The demo bundle's store check looks nowhere but here: a port where nothing listens.
    ::setenv("CORVEL_SETTING_StoreLookupURL", "http://127.0.0.1:9/lookup?id=1", 1);
  }
  void TearDown() override {
    host_.reset();
    ::unsetenv("CORVEL_SETTING_StoreLookupURL");
    fs::remove_all(device_);
  }

  // The demo app on a fresh device, its page ready.
  HostProcess& start(std::vector<std::string> extra = {}) {
    host_ = std::make_unique<HostProcess>(
        CORVEL_BINARY,
        HostProcess::consoleArguments(fs::path(CORVEL_SOURCE_DIR) / "app", device_, extra));
    EXPECT_TRUE(
        waitForPage("window.demo && demo.log.indexOf('sent: LocalNotification.ready') >= 0"))
        << host_->standardError();
    return *host_;
  }
  bool waitForPage(const std::string& condition,
                   std::chrono::milliseconds timeout = kLoadedMachineWait) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (host_->eval("String(!!(" + condition + "))") == "true") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Taps a button of the demo page; the first event of the kind that follows it.
  std::optional<json> tap(const std::string& action, const std::string& event) {
    std::size_t from = host_->lineCount();
    host_->eval("document.querySelector('button[data-action=" + action + "]').click(); 1");
    return host_->waitFor([&](const json& j) { return j.value("event", "") == event; },
                          kLoadedMachineWait, from);
  }
  // What the page heard back from a service, as the demo page lists it.
  std::string answersFrom(const std::string& service) {
    return host_->eval("demo.log.filter(function (e) { return e.indexOf('" + service +
                       "') === 0; }).join('|')");
  }

  fs::path device_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(MessagingEndToEnd, TheSmsButtonShowsTheComposerAndTheChosenOutcomeTheAlert) {
  auto& h = start();
  const std::pair<long, const char*> outcomes[] = {
      {1, "发送成功"}, {0, "发送取消"}, {2, "发送失败"}};
  for (const auto& [result, message] : outcomes) {
    SCOPED_TRACE(message);
    auto composer = tap("sendSms", "composer");
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->value("body", ""), "see you at 8");
    EXPECT_EQ(composer->at("recipients"), json::array({"10086", "10010"}));

    std::size_t from = h.lineCount();
    auto answered = h.command({{"cmd", "composer"}, {"id", composer->at("id")}, {"index", result}});
    ASSERT_TRUE(answered && answered->value("ok", false));
    auto alert = h.waitFor([](const json& j) { return j.value("event", "") == "alert"; },
                           kLoadedMachineWait, from);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->value("title", ""), "提示信息");
    EXPECT_EQ(alert->value("message", ""), message);
    EXPECT_EQ(alert->at("buttons"), json::array({"确定"}));
    EXPECT_TRUE(
        h.command({{"cmd", "button"}, {"id", alert->at("id")}, {"index", 0}})->value("ok", false));
    // Answered once: the composer is gone.
    EXPECT_FALSE(h.command({{"cmd", "composer"}, {"id", composer->at("id")}, {"index", 1}})
                     ->value("ok", true));
  }
  EXPECT_EQ(h.eval("String(demo.log.filter(function (e) { return e === 'sent: "
                   "SMSMsgPlugin.sendSms'; }).length)"),
            "3");
  EXPECT_EQ(answersFrom("SMSMsgPlugin"), "") << "the page never hears back";
}

TEST_F(MessagingEndToEnd, ADeviceThatCannotTextShowsTheFailureUntilTextingIsOnAgain) {
  auto& h = start({"--cannot-send-text"});
  EXPECT_EQ(h.command({{"cmd", "state"}})->at("state").at("settings").value("canSendText", true),
            false);
  std::size_t from = h.lineCount();
  auto alert = tap("sendSms", "alert");
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->value("title", ""), "提示信息");
  EXPECT_EQ(alert->value("message", ""), "发送失败");
  EXPECT_FALSE(h.waitFor([](const json& j) { return j.value("event", "") == "composer"; },
                         std::chrono::milliseconds(0), from));
  h.command({{"cmd", "button"}, {"id", alert->at("id")}, {"index", 0}});

  auto on = h.command({{"cmd", "can-send-text"}, {"on", true}});
  ASSERT_TRUE(on && on->value("ok", false));
  EXPECT_TRUE(tap("sendSms", "composer"));
}

TEST_F(MessagingEndToEnd, PrintAndShowReachTheScreenAsABannerAndABadge) {
  auto& h = start();
  // In front, the page hears of the notification instead, without an id.
  h.eval("document.querySelector('button[data-action=print]').click(); 1");
  EXPECT_TRUE(waitForPage(
      "demo.log.indexOf('receivedLocalNotification: active=true notificationId=(null)') >= 0"));

  // Banners are for an app that is not in front.
  ASSERT_EQ(h.command({{"cmd", "home"}})->value("state", ""), "background");

  auto banner = tap("print", "banner");
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->value("alertBody", ""), "hello from the page");
  EXPECT_EQ(banner->value("soundName", ""), "UILocalNotificationDefaultSoundName");
  EXPECT_EQ(banner->at("userInfo"), json({{"还不成功", 0}}));
  EXPECT_TRUE(
      waitForPage("demo.log.indexOf('NotificationPlugin.print answer (by the error callback): "
                  "\"StringReceived:hello%20from%20the%20page\"') >= 0"))
      << answersFrom("NotificationPlugin");

  std::size_t from = h.lineCount();
  auto badge = tap("show", "badge");
  ASSERT_TRUE(badge);
  EXPECT_EQ(badge->value("number", -1), 3);
  auto empty = h.waitFor([](const json& j) { return j.value("event", "") == "banner"; },
                         kLoadedMachineWait, from);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->at("alertBody").is_null());
  EXPECT_EQ(h.command({{"cmd", "state"}})->at("state").value("badge", -1), 3);
}

TEST_F(MessagingEndToEnd, EachButtonsAnswerShowsAtTheTopWithoutScrollingAndPrintsAsAnAnswer) {
  auto& h = start();
  // The strip's entry for an answer (it is among the latest few, a document event may follow
  // it): its text, whether it is all inside the viewport, and whether it is in the red that
  // marks a failure.
  auto shownAtTop = [&](const std::string& answer) {
    return json::parse(
        h.eval("(function (start) { var all = document.querySelectorAll('#latest li');"
               " for (var i = 0; i < all.length; i++) { var e = all[i];"
               " if (e.textContent.indexOf(start) !== 0) continue;"
               " var r = e.getBoundingClientRect(), s = getComputedStyle(e);"
               " return JSON.stringify({text: e.textContent,"
               " inside: r.top >= 0 && r.bottom <= innerHeight && r.height > 0,"
               " red: s.backgroundColor === 'rgb(179, 38, 30)' || s.color === 'rgb(179, 38, 30)'});"
               " } return 'none'; })(" +
               json(answer).dump() + ")"),
        nullptr, false);
  };
  struct Case {
    const char* action;
    const char* answer;  // the start of the entry the answer makes
  };
  const Case cases[] = {
      {"getApplicationBadge", "LocalNotification.getApplicationBadge ok: "},
      {"print", "NotificationPlugin.print answer (by the error callback): "},
      {"getPushToken", "LocalNotification.getPushToken ok: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    // The person has scrolled down to the button, as far as the page goes.
    h.eval("window.scrollTo(0, document.body.scrollHeight); 1");
    ASSERT_NE(h.eval("String(scrollY)"), "0") << "the page must be taller than the screen";
    h.eval("document.querySelector('button[data-action=" + std::string(c.action) +
           "]').click(); 1");
    ASSERT_TRUE(waitForPage("demo.log.some(function (e) { return e.indexOf(" +
                            json(c.answer).dump() + ") === 0; })"))
        << answersFrom("");
    auto shown = shownAtTop(c.answer);
    ASSERT_TRUE(shown.is_object()) << "not in the strip at the top";
    EXPECT_TRUE(shown.value("inside", false)) << shown;
    EXPECT_FALSE(shown.value("red", true)) << shown;
  }
}

}  // namespace
