#include "host/web/PageInputRules.h"

#include "host/web/WebEngine.h"
#include "platform/uikit/UIApplication.h"

std::optional<std::string> PageInputRules::refusal(const WebEngine* engine) {
  if (!engine || !engine->isRunning()) return "no page yet";
  switch (UIApplication::sharedApplication()->applicationState()) {
    case UIApplicationState::Active:
      return std::nullopt;
    case UIApplicationState::Inactive:
      return "the app is not active (inactive): the page takes no input";
    case UIApplicationState::Background:
      return "the app is not active (background): the page takes no input until reopen";
  }
  return std::nullopt;
}

std::optional<std::string> PageInputRules::outside(const PageScreen& screen, double x, double y) {
  if (x >= 0 && y >= 0 && x < screen.width && y < screen.height) return std::nullopt;
  return "the point is outside the viewport (" + std::to_string(static_cast<int>(screen.width)) +
         "x" + std::to_string(static_cast<int>(screen.height)) + ")";
}

std::pair<double, double> PageInputRules::centre(const PageScreen& screen) {
  return {screen.width / 2, screen.height / 2};
}
