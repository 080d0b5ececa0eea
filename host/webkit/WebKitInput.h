#pragma once
// What a finger and a keyboard do to the page, as the X server's own events (XTest) on the
// engine's display, so that the page gets them as trusted events, exactly as a person's: a tap is
// a click (WebKitGTK has no touch events on X11), a drag a press, moves and a release, typing the
// keys of each character, a key one of the names the Chromium side's input takes. Points are CSS
// pixels of the page's viewport, as there.
//
// The engine's thread. `done` runs once, on that thread, when the X server has taken the last
// event of the gesture (the page then has it in its queue), with the refusal when there is one.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/webkit/WebKitEngine.h"
#include "host/webkit/XTestKeyboard.h"

class WebKitInput {
 public:
  using Done = std::function<void(std::optional<std::string> error)>;
  explicit WebKitInput(std::weak_ptr<WebKitEngine> engine) : engine_(std::move(engine)) {}
  // Gives the keyboard's spare key codes back, while the engine's display is open.
  ~WebKitInput();
  WebKitInput(const WebKitInput&) = delete;
  WebKitInput& operator=(const WebKitInput&) = delete;

  // Why (x, y) is not a point of the viewport (as turned now); none when it is.
  std::optional<std::string> outside(double x, double y) const;
  std::pair<double, double> centre() const;

  void tap(double x, double y, Done done);
  void drag(double x1, double y1, double x2, double y2, std::chrono::milliseconds duration,
            Done done);
  void type(const std::string& text, Done done);
  void key(std::string_view name, Done done);
  static bool isKey(std::string_view name);

  struct Drag;

 private:
  XTestKeyboard& keyboard(Display* display);

  std::weak_ptr<WebKitEngine> engine_;
  std::unique_ptr<XTestKeyboard> keyboard_;
};
