/*
 * Answers the screen's size and scale from the shared application's device settings, asking again
 * on each call, so a changed setting shows in the next answer.
 */
#include "platform/uikit/UIScreen.h"

#include "platform/uikit/UIApplication.h"

Ref<UIScreen> UIScreen::mainScreen() {
  // Stateless: it reads the current device settings each time.
  static const Ref<UIScreen> screen = std::make_shared<UIScreen>();
  return screen;
}

CGRect UIScreen::bounds() const {
  auto app = UIApplication::sharedApplication();
  const auto& s = app->deviceSettings();
  return CGRectMake(0, 0, s.screenWidth, s.screenHeight);
}

double UIScreen::scale() const {
  return UIApplication::sharedApplication()->deviceSettings().screenScale;
}
