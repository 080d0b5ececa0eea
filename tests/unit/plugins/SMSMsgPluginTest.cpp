// sendSms as the page calls it: the composer it puts up, the outcome alert, and the page that
// never hears back.
#include <gtest/gtest.h>

#include "PageCallFixture.h"
#include "platform/services/MFMessageComposeViewController.h"
#include "plugins/SMSMsgPlugin.h"

namespace {

using nlohmann::json;

// Each test sends sendSms through the page's bridge and judges the plugin by what the controller
// presents and what the presenter records, since the page itself gets no answer.
class SMSMsgPluginTest : public PageCallFixture {
 protected:
  // SetUp emptied the script list once the view had loaded, so any script found here was run
  // during the test.
  void TearDown() override {
    // Whatever happened, neither of the page's callbacks ran.
    EXPECT_TRUE(view()->scripts().empty());
  }
  // The cast gives null both when nothing is presented and when something other than a composer
  // is, so tests assert the result before using it.
  Ref<MFMessageComposeViewController> composer() const {
    return std::dynamic_pointer_cast<MFMessageComposeViewController>(
        controller_->presentedViewController());
  }
  void sendSms(const json& arguments) {
    call("SMSMsgPlugin1", "SMSMsgPlugin", "sendSms", arguments);
  }
  // auto takes a copy of the settings, so the change counts only once it is handed back through
  // setDeviceSettings.
  void setCanSendText(bool can) {
    auto settings = app()->deviceSettings();
    settings.canSendText = can;
    app()->setDeviceSettings(settings);
  }
};

TEST_F(SMSMsgPluginTest, RecipientsAreSplitAtEveryCommaAsTheyAre) {
  struct Case {
    const char* arguments;   // the page's arguments, as JSON
    const char* recipients;  // the composer's list, as JSON; nullptr: none set
    const char* body;        // nullptr: none set
  };
  // Every comma separates and nothing is trimmed or dropped: "10086, 10010" gives "10086" and "
  // 10010" with its space, and ",," gives three empty recipients. An empty string is still text
  // and gives one empty recipient, while null or a missing argument leaves the list or the body
  // unset. Arguments after the second are ignored.
  const Case cases[] = {
      {R"(["hi","10086,10010"])", R"(["10086","10010"])", "hi"},
      {R"(["hi","10086, 10010"])", R"(["10086"," 10010"])", "hi"},
      {R"(["hi","10086 ,10010"])", R"(["10086 ","10010"])", "hi"},
      {R"(["hi",",,"])", R"(["","",""])", "hi"},
      {R"(["hi","10086,"])", R"(["10086",""])", "hi"},
      {R"(["hi",""])", R"([""])", "hi"},
      {R"(["hi","10086"])", R"(["10086"])", "hi"},
      {R"(["just the body"])", nullptr, "just the body"},
      {R"(["just the body",null])", nullptr, "just the body"},
      {R"([null,"10086"])", R"(["10086"])", nullptr},
      {R"(["",null,"ignored"])", nullptr, ""},
      {"[]", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Emptied for each case, so that the count of one composer below speaks for this call alone.
    presenter().clear();
    sendSms(json::parse(c.arguments));
    auto shown = composer();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->messageComposeDelegate(), plugin<SMSMsgPlugin>("SMSMsgPlugin"));
    if (c.recipients) {
      ASSERT_TRUE(shown->recipients());
      EXPECT_EQ(json(*shown->recipients()), json::parse(c.recipients));
    } else {
      EXPECT_FALSE(shown->recipients());
    }
    EXPECT_EQ(shown->body(), c.body ? std::optional<std::string>(c.body) : std::nullopt);

    ASSERT_EQ(presenter().count("composer"), 1u);
    auto fields = presenter().last("composer")->fields;
    // The screen's fields have no unset state: an unset list shows as an empty array and an unset
    // body as "". The cases "[]" and ["",null,"ignored"] therefore look alike here and are told
    // apart only by the composer's own body above.
    EXPECT_EQ(fields["recipients"], c.recipients ? json::parse(c.recipients) : json::array());
    EXPECT_EQ(fields["body"], c.body ? c.body : "");
    // The composer has to go before the next case, because a call made while one is up leaves it
    // in place and opens no other.
    controller_->dismissViewControllerAnimatedcompletion(false, nullptr);
  }
}

// Sees, when the alert comes up, whether the composer is still over the page.
class OrderPresenter : public RecordingPresenter {
 public:
  // The weak reference lets the presenter look at the controller without keeping it alive.
  explicit OrderPresenter(WeakRef<UIViewController> controller)
      : controller_(std::move(controller)) {}
  // The order can be seen only from in here: once the answer has been handled, the composer is
  // gone and the alert is up whichever came first.
  void present(const Presentation& presentation) override {
    auto controller = controller_.lock();
    if (presentation.kind == "alert" && controller)
      composerGoneAtAlert = !controller->presentedViewController();
    RecordingPresenter::present(presentation);
  }
  // Empty until an alert arrives, which keeps "no alert" apart from "alert while the composer was
  // still up".
  std::optional<bool> composerGoneAtAlert;

 private:
  WeakRef<UIViewController> controller_;
};

TEST_F(SMSMsgPluginTest, TheOutcomeClosesTheComposerWithoutAnimationThenTellsThePerson) {
  struct Case {
    long result;
    const char* message;  // nullptr: no alert
  };
  // Only 0, 1 and 2 have a message. Results outside that range, here 3 and -1, close the composer
  // without an alert.
  const Case cases[] = {
      {0, "发送取消"}, {1, "发送成功"}, {2, "发送失败"}, {3, nullptr}, {-1, nullptr}};
  auto screen = std::make_shared<OrderPresenter>(controller_);
  // This presenter takes over from here, so the test reads presentations from screen and not from
  // presenter().
  Presenting::setPresenter(screen);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    screen->clear();
    screen->composerGoneAtAlert.reset();
    sendSms(json::array({"see you at 8", "10086"}));
    // The strong reference composer() returns ends with this statement, so the weak one can later
    // show whether anything still holds the composer.
    WeakRef<MFMessageComposeViewController> weak = composer();
    ASSERT_FALSE(weak.expired());
    // Held here only to read how it left the screen; let go right after.
    auto shown = weak.lock();
    EXPECT_EQ(shown->presentedAnimated(), std::optional<bool>(true)) << "it slides in";
    ASSERT_TRUE(screen->answerLast("composer", {{"result", c.result}}));
    // Read while shown still holds the composer, as it may be destroyed once shown lets go.
    std::optional<bool> animated = shown->dismissedAnimated();
    EXPECT_EQ(shown->presentedAnimated(), std::optional<bool>(true));
    // This must come before the expired() check, or the test's own reference would keep the
    // composer alive and fail it.
    shown.reset();

    EXPECT_FALSE(controller_->presentedViewController());
    EXPECT_TRUE(weak.expired()) << "nothing holds a dismissed composer";
    EXPECT_EQ(animated, std::optional<bool>(false));
    if (!c.message) {
      EXPECT_EQ(screen->count("alert"), 0u);
      continue;
    }
    ASSERT_EQ(screen->count("alert"), 1u);
    EXPECT_EQ(screen->composerGoneAtAlert, std::optional<bool>(true));
    auto alert = screen->last("alert")->fields;
    EXPECT_EQ(alert["title"], "提示信息");
    EXPECT_EQ(alert["message"], c.message);
    EXPECT_EQ(alert["buttons"], json::array({"确定"}));
    EXPECT_EQ(alert["cancelButtonIndex"], -1);
    // Tapping the only button closes the alert, and that is all.
    std::size_t before = screen->presentations().size();
    // An unchanged number of presentations means the tap brought up no further alert, composer or
    // dismissal.
    EXPECT_TRUE(screen->answerLast("alert", {{"button", 0}}));
    EXPECT_EQ(screen->presentations().size(), before);
  }
}

// Null counts as unset, but a number, boolean, list or object in either place refuses the whole
// call, even when the other argument is good text.
TEST_F(SMSMsgPluginTest, ValuesThatAreNotTextOpenNoComposer) {
  const char* cases[] = {
      R"([5,"10086"])",      R"(["hi",10086])", R"(["hi",["10086"]])",      R"([true])",
      R"([["hi"],"10086"])", R"(["hi",false])", R"(["hi",{"to":"10086"}])",
  };
  for (const char* arguments : cases) {
    SCOPED_TRACE(arguments);
    log_.clear();
    sendSms(json::parse(arguments));
    EXPECT_FALSE(controller_->presentedViewController());
    EXPECT_FALSE(log_.lines().empty());
  }
  // The presenter is not cleared between cases, so this covers them all and also rules out an
  // alert.
  EXPECT_TRUE(presenter().presentations().empty());
}

TEST_F(SMSMsgPluginTest, OversizedValuesOpenNoComposer) {
  // Each value is one byte over its limit: 1,048,577 bytes of body, then 65,537 bytes of
  // recipients.
  const json cases[] = {
      json::array({std::string((1 << 20) + 1, 'x'), "10086"}),
      json::array({"hi", std::string((64 << 10) + 1, ',')}),
  };
  for (const auto& arguments : cases) {
    sendSms(arguments);
    EXPECT_FALSE(controller_->presentedViewController());
  }
  EXPECT_TRUE(presenter().presentations().empty());
  // At the limits the composer still comes up.
  sendSms(json::array({std::string(1 << 20, 'x'), std::string(64 << 10, ',')}));
  ASSERT_TRUE(composer());
  // 65,536 commas separate 65,537 recipients, all of them empty, so the limit is on the length of
  // the text and not on the number of recipients.
  EXPECT_EQ(composer()->recipients()->size(), (64u << 10) + 1);
}

TEST_F(SMSMsgPluginTest, ASecondCallWhileTheComposerIsUpLeavesTheFirst) {
  sendSms(json::array({"first", "1"}));
  auto first = composer();
  ASSERT_TRUE(first);
  sendSms(json::array({"second", "2"}));
  // The same object is still up, so the second call neither replaced nor refilled it.
  EXPECT_EQ(composer(), first);
  EXPECT_EQ(presenter().count("composer"), 1u);
  EXPECT_TRUE(
      log_.contains("sendSms: something is already presented over the page; no second composer"));
  // Once it has closed, the next call opens a new one.
  ASSERT_TRUE(presenter().answerLast("composer", {{"result", 0}}));
  sendSms(json::array({"third", "3"}));
  ASSERT_TRUE(composer());
  EXPECT_EQ(composer()->body(), "third");
}

// The alert carries the same title and text as a failed send (result 2), so the person sees no
// difference; only the log names the cause.
TEST_F(SMSMsgPluginTest, ADeviceThatCannotTextShowsNoComposerButTheFailureAlert) {
  setCanSendText(false);
  sendSms(json::array({"hi", "10086"}));
  // The alert reaches the presenter without becoming the controller's presented view controller,
  // so this stays null although something is shown.
  EXPECT_FALSE(controller_->presentedViewController());
  EXPECT_EQ(presenter().count("composer"), 0u);
  ASSERT_EQ(presenter().count("alert"), 1u);
  auto alert = presenter().last("alert")->fields;
  EXPECT_EQ(alert["title"], "提示信息");
  EXPECT_EQ(alert["message"], "发送失败");
  EXPECT_TRUE(log_.contains("sendSms: this device cannot send text messages"));

  // The same controller now opens a composer, so the setting is consulted at each call and not
  // once when the plugin is made.
  setCanSendText(true);
  sendSms(json::array({"hi", "10086"}));
  EXPECT_TRUE(composer());
}

}  // namespace
