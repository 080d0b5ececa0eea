// The message composer on its own: what the screen shows, how the person's outcome reaches the
// delegate, and the device setting that says whether the phone can text at all.
#include <gtest/gtest.h>

#include <vector>

#include "platform/foundation/NSLog.h"
#include "platform/services/MFMessageComposeViewController.h"
#include "platform/uikit/UIApplication.h"
#include "support/DeviceSandbox.h"

namespace {

using nlohmann::json;

// Keeps the results; dismisses the composer only when told to.
struct Outcomes : MFMessageComposeViewControllerDelegate {
  void messageComposeViewControllerdidFinishWithResult(MFMessageComposeViewController& composer,
                                                       MessageComposeResult result) override {
    // Noted before the dismissal, so the outcome is kept whatever closing the composer sets off.
    results.push_back(result);
    if (dismiss) composer.dismissViewControllerAnimatedcompletion(false, nullptr);
  }
  bool dismiss = true;
  // Kept as plain numbers, so a result outside the named ones, such as 7, can be compared too.
  std::vector<long> results;
};

// Puts a composer over a bare view controller, with no plugin or page involved, and plays the
// person's part by answering the presentation under its id.
class ComposerTest : public ::testing::Test {
 protected:
  // A composer filled in and put up over a plain controller.
  Ref<MFMessageComposeViewController> present(bool withDelegate = true) {
    auto composer = std::make_shared<MFMessageComposeViewController>();
    if (withDelegate) composer->setMessageComposeDelegate(outcomes_);
    composer->setBody("see you at 8");
    composer->setRecipients({"10086", " 10010"});
    screen_->presentViewControlleranimatedcompletion(composer, true, nullptr);
    return composer;
  }
  // Valid only after a composer has been presented, since the last one is dereferenced unchecked.
  // Tests that need the id after a dismissal take it beforehand.
  std::uint64_t shownId() { return sandbox_.presenter().last("composer")->id; }

  // Declared first, so the device is set up before the controller below is made and torn down
  // after it is gone.
  DeviceSandbox sandbox_;
  std::shared_ptr<Outcomes> outcomes_ = std::make_shared<Outcomes>();
  Ref<UIViewController> screen_ = std::make_shared<UIViewController>();
};

TEST_F(ComposerTest, ShowsBodyAndRecipientsAndHandsTheOutcomeToTheDelegate) {
  // 7 is none of the named results and must still reach the delegate unchanged.
  for (long result : {0L, 1L, 2L, 7L}) {
    // Only a weak reference is kept, so from here on the composer lives by being presented, and
    // expired() below proves that closing it released it.
    WeakRef<MFMessageComposeViewController> composer = present();
    auto shown = sandbox_.presenter().last("composer");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->fields, json({{"body", "see you at 8"}, {"recipients", {"10086", " 10010"}}}));
    EXPECT_TRUE(Presenting::answer(shown->id, {{"result", result}}));
    // The results pile up over the passes, so the last one belongs to this answer.
    EXPECT_EQ(outcomes_->results.back(), result);
    EXPECT_FALSE(screen_->presentedViewController());
    EXPECT_TRUE(composer.expired());
  }
  EXPECT_EQ(sandbox_.presenter().count("dismiss"), 0u) << "an answered composer is no dismissal";
}

// All four pairings are tried, so a record that mixed up the two flags would show in the passes
// where they differ.
TEST_F(ComposerTest, ItRecordsHowItCameAndWentEachTime) {
  for (bool presentAnimated : {true, false}) {
    for (bool dismissAnimated : {true, false}) {
      SCOPED_TRACE(std::to_string(presentAnimated) + "/" + std::to_string(dismissAnimated));
      auto composer = std::make_shared<MFMessageComposeViewController>();
      EXPECT_FALSE(composer->presentedAnimated());
      screen_->presentViewControlleranimatedcompletion(composer, presentAnimated, nullptr);
      EXPECT_EQ(composer->presentedAnimated(), std::optional<bool>(presentAnimated));
      // Empty, not false, while the composer is up: false would mean it had left without
      // animation.
      EXPECT_FALSE(composer->dismissedAnimated());
      // Dismissed here through the controller that presented it; the delegate elsewhere dismisses
      // through the composer itself, and both ways are recorded.
      screen_->dismissViewControllerAnimatedcompletion(dismissAnimated, nullptr);
      EXPECT_EQ(composer->presentedAnimated(), std::optional<bool>(presentAnimated));
      EXPECT_EQ(composer->dismissedAnimated(), std::optional<bool>(dismissAnimated));
    }
  }
}

TEST_F(ComposerTest, ItStaysUpUntilTheDelegateDismissesIt) {
  outcomes_->dismiss = false;
  auto composer = present();
  // The answer is accepted and passed on, but closing is left to the delegate, which has been told
  // not to.
  EXPECT_TRUE(Presenting::answer(shownId(), {{"result", 1}}));
  EXPECT_EQ(screen_->presentedViewController(), composer);
  EXPECT_FALSE(composer->dismissedAnimated());
  composer->dismissViewControllerAnimatedcompletion(false, nullptr);
  EXPECT_EQ(composer->dismissedAnimated(), std::optional<bool>(false));
}

TEST_F(ComposerTest, AnAnswerWithoutAResultCountsAsCancelled) {
  ns::LogCapture log;
  // The result is given as text, is missing, or the answer is no object at all. None of these may
  // pass for 1, the number two of them contain.
  for (const json& answer : {json({{"result", "1"}}), json({{"button", 1}}), json(3)}) {
    // A new composer for each pass, because the delegate closed the one before when its answer
    // came.
    present();
    EXPECT_TRUE(Presenting::answer(shownId(), answer));
    ASSERT_FALSE(outcomes_->results.empty());
    EXPECT_EQ(outcomes_->results.back(), MessageComposeResultCancelled) << answer.dump();
    EXPECT_FALSE(screen_->presentedViewController());
  }
  // One log line for each of the three malformed answers.
  EXPECT_EQ(log.lines().size(), 3u);
}

TEST_F(ComposerTest, TakenAwayBeforeAnOutcomeTheScreenIsToldAndALateAnswerFindsNothing) {
  auto composer = present();
  // Taken while the composer is up, to match against the dismissal and to answer too late.
  auto id = shownId();
  screen_->dismissViewControllerAnimatedcompletion(true, nullptr);
  auto gone = sandbox_.presenter().last("dismiss");
  ASSERT_TRUE(gone);
  // The dismissal is a presentation of its own and names the one it takes down in this field.
  EXPECT_EQ(gone->fields["presentation"], id);
  // The id was retired with the composer, so the answer is refused and the delegate hears nothing.
  EXPECT_FALSE(Presenting::answer(id, {{"result", 1}}));
  EXPECT_TRUE(outcomes_->results.empty());
  EXPECT_EQ(composer->dismissedAnimated(), std::optional<bool>(true));
}

// With nobody to dismiss it, the composer closes itself on the outcome; otherwise it would cover
// the screen for good.
TEST_F(ComposerTest, WithoutADelegateTheOutcomeClosesIt) {
  WeakRef<MFMessageComposeViewController> composer = present(/*withDelegate=*/false);
  EXPECT_TRUE(Presenting::answer(shownId(), {{"result", 1}}));
  EXPECT_FALSE(screen_->presentedViewController());
  EXPECT_TRUE(composer.expired());
}

TEST_F(ComposerTest, WhetherTheDeviceCanTextIsASettingThatPersists) {
  EXPECT_TRUE(MFMessageComposeViewController::canSendText());
  auto settings = UIApplication::sharedApplication()->deviceSettings();
  settings.canSendText = false;
  UIApplication::sharedApplication()->setDeviceSettings(settings);
  EXPECT_FALSE(MFMessageComposeViewController::canSendText());
  // The value has to come back from the stored device state, not from memory, to still be false
  // after this.
  sandbox_.restart();
  EXPECT_FALSE(MFMessageComposeViewController::canSendText());
  EXPECT_EQ(UIApplication::sharedApplication()->deviceState()["settings"]["canSendText"], false);
}

}  // namespace
