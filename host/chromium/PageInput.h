#pragma once
// What a finger and a keyboard do to the page, as the browser's input events in the page's
// session: taps and drags as touches (the page's screen is a touch screen; the browser makes the
// mouse and click events a phone makes of a tap), scrolling as a wheel, typing as inserted text,
// single keys as key events. Main thread. `done` runs once on the main thread, after the browser
// has taken the last event of the gesture, with the browser's refusal when there is one (or
// "timed out" when it does not answer).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/chromium/ChromiumBrowser.h"
#include "host/web/PageKeys.h"

class PageInput {
 public:
  using Done = std::function<void(std::optional<std::string> error)>;

  explicit PageInput(std::shared_ptr<ChromiumBrowser> browser) : browser_(std::move(browser)) {}

  // What is refused before any event is sent is PageInputRules's.
  void tap(double x, double y, Done done);
  void drag(double x1, double y1, double x2, double y2, std::chrono::milliseconds duration,
            Done done);
  void scroll(double dx, double dy, double x, double y, Done done);
  void type(const std::string& text, Done done);
  // One of the keys PageInputRules::isKey knows.
  void key(std::string_view name, Done done);

 private:
  struct Gesture;
  struct Drag;
  std::shared_ptr<ChromiumBrowser> browser_;
};
