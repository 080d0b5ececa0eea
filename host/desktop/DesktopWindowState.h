#pragma once
// The app's state from its window: what the desktop does to the window becomes the phone's
// application-state steps. Focused is active; the focus lost (the window still on screen) is
// inactive; minimised or hidden is the background; shown again is the foreground and active;
// closed is the end of the app.
//
// Fed with what the window looks like now (from the window watch, whenever anything about it
// may have changed, in any number of repeats); answers the steps to take, in order. Not
// thread-safe: one owner feeds it (the session, on the main thread).
#include <vector>

class UIApplication;

class DesktopWindowState {
 public:
  struct View {
    bool visible = true;  // mapped and not minimised
    bool focused = true;
    bool operator==(const View&) const = default;
  };
  enum class Step { ResignActive, EnterBackground, EnterForeground, BecomeActive, Terminate };

  // The app starts launched and active in a shown, focused window.
  std::vector<Step> observe(const View& view);
  std::vector<Step> closed();

  // Takes a step on the application (main thread).
  static void apply(Step step, UIApplication& app);
  static const char* name(Step step);

 private:
  View last_;
  bool closed_ = false;
};
