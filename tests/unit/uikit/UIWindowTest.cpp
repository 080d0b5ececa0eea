/*
 * Checks when a window loads and shows its root controller, where screen and device values come
 * from, how supported orientations are chosen, and that system sounds reach the sandbox's
 * presenter. The tests work through process-wide objects such as the key window, the shared
 * application and the main bundle. The fixture supplies a sandbox and an event record, while the
 * orientation test swaps the bundle folder and puts it back itself.
 */
#include <gtest/gtest.h>

#include "AppEvents.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NSBundle.h"
#include "platform/uikit/AudioServices.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIWindow.h"
#include "support/DeviceSandbox.h"

namespace {

struct CountingController : UIViewController {
  int loads = 0;
  int appears = 0;
  // Taken inside viewDidLoad, so it proves that the view already had the window's size at that
  // moment and was not resized later.
  CGRect frameAtLoad{};
  void viewDidLoad() override {
    ++loads;
    frameAtLoad = viewFrame();
  }
  void viewWillAppear(bool) override { ++appears; }
};

class UIWindowTest : public ::testing::Test {
 protected:
  DeviceSandbox sandbox;
  std::shared_ptr<AppEvents> events = recordAppEvents();
};

TEST_F(UIWindowTest, TheRootViewLoadsOnceWhenTheWindowShowsSizedToIt) {
  auto window = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
  auto root = std::make_shared<CountingController>();
  window->setRootViewController(root);
  EXPECT_EQ(root->loads, 0);
  EXPECT_EQ(UIWindow::keyWindow(), nullptr);

  window->makeKeyAndVisible();
  // Showing the window again must neither load the view nor announce its appearance a second time.
  window->makeKeyAndVisible();
  EXPECT_EQ(root->loads, 1);
  EXPECT_EQ(root->appears, 1);
  EXPECT_EQ(root->frameAtLoad, CGRectMake(0, 0, 375, 667));
  EXPECT_EQ(UIWindow::keyWindow(), window);
  EXPECT_TRUE(window->isKeyWindow());

  // A root set on a window already on screen loads at once.
  auto second = std::make_shared<CountingController>();
  window->setRootViewController(second);
  EXPECT_EQ(second->loads, 1);
}

TEST_F(UIWindowTest, ScreenAndDeviceFollowTheDeviceSettingsAcrossRestarts) {
  UIApplication::DeviceSettings s;
  s.systemVersion = "7.1.2";
  s.model = "iPhone";
  s.name = "Test Phone";
  s.screenWidth = 320;
  s.screenHeight = 568;
  s.screenScale = 3;
  UIApplication::sharedApplication()->setDeviceSettings(s);
  // The settings are read back after a restart, so they must come from what the device stored and
  // not from objects of the earlier run.
  sandbox.restart();
  EXPECT_EQ(UIScreen::mainScreen()->bounds(), CGRectMake(0, 0, 320, 568));
  EXPECT_EQ(UIScreen::mainScreen()->scale(), 3);
  EXPECT_EQ(UIDevice::currentDevice()->systemVersion(), "7.1.2");
  EXPECT_EQ(UIDevice::currentDevice()->name(), "Test Phone");
}

TEST_F(UIWindowTest, OrientationsComeFromTheDelegateUnlessItDoesNotAnswer) {
  const auto previousBundle = ns::Environment::bundleFolder();
  const auto bundle = sandbox.folder() / "bundle";
  std::filesystem::create_directories(bundle);
  ASSERT_TRUE(
      ns::writeFileAtomically(bundle / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>UISupportedInterfaceOrientations</key>
  <array><string>UIInterfaceOrientationPortrait</string><string>UIInterfaceOrientationLandscapeLeft</string></array>
</dict></plist>
)"));
  ns::Environment::setBundleFolder(bundle);
  // The main bundle is reloaded after the folder changes so that it reads the Info.plist written
  // above.
  NSBundle::reloadMainBundle();

  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 10, 10));
  // Portrait is orientation 1 and landscape left is 4, so the two names in the plist give 2 + 16 =
  // 18.
  EXPECT_EQ(window->supportedInterfaceOrientations(), 2 | 16) << "no delegate yet";
  ASSERT_TRUE(UIApplication::sharedApplication()->launch(kTestDelegate, {}));
  events->orientations = 30;
  EXPECT_EQ(window->supportedInterfaceOrientations(), 30);
  // With -1 the delegate counts as giving no answer, and the mask falls back from 30 to the
  // plist's 18.
  events->orientations = -1;
  EXPECT_EQ(window->supportedInterfaceOrientations(), 2 | 16);

  // The bundle folder outlives the fixture, so the old one is restored for the tests that follow.
  ns::Environment::setBundleFolder(previousBundle);
  NSBundle::reloadMainBundle();
}

TEST_F(UIWindowTest, SystemSoundsArePresented) {
  AudioServicesPlaySystemSound(1007);
  AudioServicesPlaySystemSound(kSystemSoundID_Vibrate);
  auto sounds = sandbox.presenter().ofKind("sound");
  ASSERT_EQ(sounds.size(), 2u);
  EXPECT_EQ(sounds[0].fields["soundId"], 1007);
  // Vibration is presented as a sound as well and is told apart by its id.
  EXPECT_EQ(sounds[1].fields["soundId"], 4095);
}

}  // namespace
