#pragma once
// The orientations the phone turns to, by the console's names, and how the page sees each: the
// screen's angle (window.orientation gives 0, 90, -90 or 180) and its orientation type.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uikit/UIViewController.h"

struct ScreenOrientation {
  // "portrait", "portrait-upside-down", "landscape-left", "landscape-right".
  static std::optional<UIInterfaceOrientation> named(std::string_view name);
  static std::string name(UIInterfaceOrientation orientation);
  static std::vector<std::string> names(const std::vector<UIInterfaceOrientation>& orientations);
  // The screen's rotation from portrait, clockwise: 0, 90, 180 or 270.
  static int angle(UIInterfaceOrientation orientation);
  // "portraitPrimary", "landscapePrimary", ... as the browser's screen emulation takes it.
  static std::string type(UIInterfaceOrientation orientation);
  static bool isLandscape(UIInterfaceOrientation orientation);
};
