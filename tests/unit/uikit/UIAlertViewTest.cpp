/*
 * Shows alerts on the sandbox's recording presenter, then answers them or dismisses them in code,
 * and compares the strings the delegate recorded. An alert stays alive while it is on screen even
 * if the app lets go of it, and closing it reports the click before the dismissal. The fixture
 * owns the delegate, so a test can read the record after the alert is gone.
 */
#include <gtest/gtest.h>

#include "platform/uikit/UIAlertView.h"
#include "support/DeviceSandbox.h"

namespace {

struct RecordingAlertDelegate : UIAlertViewDelegate {
  std::vector<std::string> calls;
  // Looking the title up by the reported index checks that the two agree: index 1 below gives
  // "clicked 1 马上升级".
  void alertViewclickedButtonAtIndex(UIAlertView& alert, long index) override {
    calls.push_back("clicked " + std::to_string(index) + " " + alert.buttonTitleAtIndex(index));
  }
  void alertViewdidDismissWithButtonIndex(UIAlertView&, long index) override {
    calls.push_back("dismissed " + std::to_string(index));
  }
};

class UIAlertViewTest : public ::testing::Test {
 protected:
  DeviceSandbox sandbox;
  std::shared_ptr<RecordingAlertDelegate> delegate = std::make_shared<RecordingAlertDelegate>();
};

TEST_F(UIAlertViewTest, ShowsItsButtonsAndHandsTheTappedOneToTheDelegate) {
  // A weak pointer sees whether the alert still lives without keeping it alive.
  std::weak_ptr<UIAlertView> watch;
  {
    auto alert = std::make_shared<UIAlertView>("版本升级", "有新版本", delegate,
                                               std::optional<std::string>("稍后升级"),
                                               std::vector<std::string>{"马上升级"});
    alert->show();
    watch = alert;
  }
  // Nobody but the screen holds it now.
  ASSERT_FALSE(watch.expired());
  // The pointer from lock() ends with this statement, so it does not hold the alert when expired()
  // is checked after the answer.
  EXPECT_TRUE(watch.lock()->isVisible());
  auto shown = sandbox.presenter().last("alert");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->fields, (nlohmann::json{{"title", "版本升级"},
                                           {"message", "有新版本"},
                                           {"buttons", {"稍后升级", "马上升级"}},
                                           {"cancelButtonIndex", 0}}));

  // The cancel button has index 0 and the others follow it, so 1 is the first of the other
  // buttons.
  ASSERT_TRUE(sandbox.presenter().answerLast("alert", {{"button", 1}}));
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"clicked 1 马上升级", "dismissed 1"}));
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(sandbox.presenter().answerLast("alert", {{"button", 0}}));
}

TEST_F(UIAlertViewTest, AnAnswerThatNamesNoButtonClosesAsTheCancelButtonWould) {
  struct Case {
    const char* name;
    std::optional<std::string> cancel;
    nlohmann::json answer;
    std::vector<std::string> expected;
  };
  // With a cancel button, both 5 (there are two buttons) and the string "1" end as a click on
  // index 0. Without one there is no button to report, so the delegate hears the dismissal alone,
  // with -1.
  const std::vector<Case> cases = {
      {"out of range, with cancel", "取消", {{"button", 5}}, {"clicked 0 取消", "dismissed 0"}},
      {"not a number, with cancel", "取消", {{"button", "1"}}, {"clicked 0 取消", "dismissed 0"}},
      {"out of range, no cancel", std::nullopt, {{"button", -1}}, {"dismissed -1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delegate->calls.clear();
    auto alert = std::make_shared<UIAlertView>("提示信息", "发送成功", delegate, c.cancel,
                                               std::vector<std::string>{"确定"});
    alert->show();
    ASSERT_TRUE(sandbox.presenter().answerLast("alert", c.answer));
    EXPECT_EQ(delegate->calls, c.expected);
    EXPECT_FALSE(alert->isVisible());
  }
}

TEST_F(UIAlertViewTest, DismissingInCodeTellsTheDelegateAndTakesItOffScreen) {
  auto alert = std::make_shared<UIAlertView>("t", "m", delegate, std::nullopt,
                                             std::vector<std::string>{"确定"});
  alert->show();
  // The id ties the dismissal to this alert: Presenting must stop waiting for it, and the
  // "dismiss" presentation must carry it.
  auto id = sandbox.presenter().last("alert")->id;
  alert->dismissWithClickedButtonIndexanimated(0, false);
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"clicked 0 确定", "dismissed 0"}));
  EXPECT_FALSE(Presenting::isWaiting(id));
  EXPECT_EQ(sandbox.presenter().last("dismiss")->fields["presentation"], id);
}

TEST_F(UIAlertViewTest, AGoneDelegateIsNotCalled) {
  auto alert = std::make_shared<UIAlertView>("t", "m", delegate, std::nullopt,
                                             std::vector<std::string>{"确定"});
  alert->show();
  auto calls = delegate;  // keep the record, drop the alert's delegate
  delegate.reset();
  // The copy in calls keeps the delegate object alive, so resetting the fixture's pointer would
  // not stop the calls; the alert's own reference has to be cleared.
  alert->setDelegate({});
  EXPECT_TRUE(sandbox.presenter().answerLast("alert", {{"button", 0}}));
  EXPECT_TRUE(calls->calls.empty());
}

}  // namespace
