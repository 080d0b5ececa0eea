/*
 * Turns a sandboxed device and checks that the window and its root controller must both allow an
 * orientation before the status bar follows. The window's side comes from the mask in the event
 * record, the controller's side from a stub that answers from its own mask and notes each
 * question. Both masks use bit n for orientation n, so a test sets the two, asks the application
 * to rotate and reads the result back. Set-up has to launch the application and make the window
 * key first, because without a key window nothing turns.
 */
#include <gtest/gtest.h>

#include "AppEvents.h"
#include "platform/uikit/UIWindow.h"
#include "support/DeviceSandbox.h"

namespace {

constexpr UIInterfaceOrientation kPortrait = UIInterfaceOrientationPortrait;
constexpr UIInterfaceOrientation kUpsideDown = UIInterfaceOrientationPortraitUpsideDown;
constexpr UIInterfaceOrientation kLeft = UIInterfaceOrientationLandscapeLeft;
constexpr UIInterfaceOrientation kRight = UIInterfaceOrientationLandscapeRight;

// A root controller that agrees to the orientations it is given and notes what it was asked.
struct AnsweringController : UIViewController {
  long agrees = 0;  // mask, bit n for orientation n
  std::vector<UIInterfaceOrientation> asked;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation o) override {
    asked.push_back(o);
    return agrees & (1L << o);
  }
};

class UIApplicationRotationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app->launch(kTestDelegate, {}));
    window->setRootViewController(root);
    window->makeKeyAndVisible();
  }
  // Declared first so that the sandbox exists before the initializers below reach for the shared
  // application, and is destroyed after them.
  DeviceSandbox sandbox;
  std::shared_ptr<AppEvents> events = recordAppEvents();
  Ref<UIApplication> app = UIApplication::sharedApplication();
  std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>(CGRectMake(0, 0, 375, 667));
  std::shared_ptr<AnsweringController> root = std::make_shared<AnsweringController>();
};

TEST_F(UIApplicationRotationTest, TheDeviceTurnsOnlyWhereTheWindowAndTheControllerBothAllow) {
  struct Case {
    long windowMask;
    long controllerAgrees;
    UIInterfaceOrientation wanted;
    bool turns;
  };
  // Bits 1 to 4 together, 2 + 4 + 8 + 16, which allows all four orientations.
  const long all = 30;
  const Case cases[] = {
      {all, 1L << kRight, kRight, true},
      {all, 1L << kRight, kPortrait, false},  // the controller refuses
      {1L << kPortrait, all, kRight, false},  // the window refuses
      {(1L << kPortrait) | (1L << kRight), all, kRight, true},
      {all, all, kUpsideDown, true},
      {(1L << kLeft) | (1L << kRight), all, kPortrait, false},
  };
  for (const auto& c : cases) {
    events->orientations = all;
    root->agrees = all;
    // Both sides are opened up first so that each case starts from landscape left; a refused turn
    // must then leave exactly that value behind.
    ASSERT_TRUE(app->deviceRotate(kLeft));
    events->orientations = c.windowMask;
    root->agrees = c.controllerAgrees;
    // The turn to the starting position may have asked the controller too, so its questions are
    // thrown away before the one under test.
    root->asked.clear();
    EXPECT_EQ(app->deviceRotate(c.wanted), c.turns) << c.windowMask << " " << c.wanted;
    EXPECT_EQ(app->statusBarOrientation(), c.turns ? c.wanted : kLeft) << c.wanted;
    // The controller is asked only about what its window may take.
    if (!(c.windowMask & (1L << c.wanted))) {
      EXPECT_TRUE(root->asked.empty()) << c.wanted;
    }
  }
}

TEST_F(UIApplicationRotationTest, AllowedOrientationsAreThoseBothAgreeTo) {
  events->orientations = (1L << kPortrait) | (1L << kLeft) | (1L << kRight);
  root->agrees = (1L << kPortrait) | (1L << kRight) | (1L << kUpsideDown);
  // The masks are 2 + 16 + 8 = 26 and 2 + 8 + 4 = 14; they share 10, which is bits 1 and 3,
  // portrait and landscape right. The vector comparison also fixes the order.
  EXPECT_EQ(app->allowedInterfaceOrientations(),
            (std::vector<UIInterfaceOrientation>{kPortrait, kRight}));
  EXPECT_EQ(app->statusBarOrientation(), kPortrait) << "asking turns nothing";
}

TEST_F(UIApplicationRotationTest, WithoutAKeyWindowNothingTurns) {
  // Set-up has already launched an application with a key window, so it is replaced by one that
  // was never launched.
  UIApplication::resetSharedApplication();
  auto fresh = UIApplication::sharedApplication();
  EXPECT_FALSE(fresh->deviceRotate(kLeft));
  EXPECT_TRUE(fresh->allowedInterfaceOrientations().empty());
  EXPECT_EQ(fresh->statusBarOrientation(), kPortrait);
}

}  // namespace
