/*
 * Turns successive views of the window into steps of the application's life: `observe` compares
 * each view with the last one kept, `closed` ends the sequence, and `apply` carries a step out on
 * the UIApplication.
 */
#include "host/desktop/DesktopWindowState.h"

#include "platform/uikit/UIApplication.h"

std::vector<DesktopWindowState::Step> DesktopWindowState::observe(const View& view) {
  std::vector<Step> steps;
  if (closed_ || view == last_) return steps;
  if (last_.visible && !view.visible) {
    // Minimising passes through inactive on the way down (deviceHome resigns first).
    steps.push_back(Step::EnterBackground);
  } else if (!last_.visible && view.visible) {
    // Order matters: hidden to visible without focus gives EnterForeground, then ResignActive;
    // with focus, EnterForeground stands alone.
    steps.push_back(Step::EnterForeground);
    // Shown again but not given the focus (another window kept it): active is not earned.
    if (!view.focused) steps.push_back(Step::ResignActive);
  } else if (view.visible && last_.focused != view.focused) {
    // Focus counts only while the window stays visible; a change while hidden is stored below but
    // gives no step.
    steps.push_back(view.focused ? Step::BecomeActive : Step::ResignActive);
  }
  last_ = view;
  return steps;
}

std::vector<DesktopWindowState::Step> DesktopWindowState::closed() {
  if (closed_) return {};
  // From here `observe` returns nothing, and a second close gives no second Terminate.
  closed_ = true;
  return {Step::Terminate};
}

void DesktopWindowState::apply(Step step, UIApplication& app) {
  switch (step) {
    case Step::ResignActive:
      return app.deviceResignActive();
    case Step::EnterBackground:
      return app.deviceHome();
    case Step::EnterForeground:
      return app.deviceReopen();
    case Step::BecomeActive:
      return app.deviceBecomeActive();
    case Step::Terminate:
      return app.terminate();
  }
}

const char* DesktopWindowState::name(Step step) {
  switch (step) {
    case Step::ResignActive:
      return "resign-active";
    case Step::EnterBackground:
      return "enter-background";
    case Step::EnterForeground:
      return "enter-foreground";
    case Step::BecomeActive:
      return "become-active";
    case Step::Terminate:
      return "terminate";
  }
  return "?";
}
