#include "host/webkit/WebKitInput.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>

#include "host/webkit/GLibHeld.h"
#include "host/webkit/Guarded.h"
#include "platform/foundation/MainThread.h"

namespace {

constexpr std::chrono::milliseconds kMoveInterval{16};
constexpr long kMaxMoves = 500;

// The engine's display and where the page's (0, 0) lies on the X screen, in the screen's pixels.
struct Target {
  Display* display = nullptr;
  int originX = 0, originY = 0, scale = 1;
  double width = 0, height = 0;
};

std::optional<Target> targetOf(const std::shared_ptr<WebKitEngine>& engine, std::string& why) {
  if (!engine || !engine->isRunning()) {
    why = "the engine has closed";
    return std::nullopt;
  }
  GdkDisplay* gdk = gdk_display_get_default();
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(engine->view()));
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk) || !window) {
    why = "the page has no window on an X display";
    return std::nullopt;
  }
  Target target;
  target.display = gdk_x11_display_get_xdisplay(gdk);
  // GDK's coordinates are CSS pixels at its scale; the X server's are the device's.
  gdk_window_get_origin(window, &target.originX, &target.originY);
  target.scale = std::max(1, gdk_window_get_scale_factor(window));
  target.width = engine->screen().width;
  target.height = engine->screen().height;
  return target;
}

void moveTo(const Target& target, double x, double y) {
  XTestFakeMotionEvent(
      target.display, -1, static_cast<int>(std::lround((target.originX + x) * target.scale)),
      static_cast<int>(std::lround((target.originY + y) * target.scale)), CurrentTime);
}

// Key events go to the window that has the focus: the page's, as an app in front has it.
void focus(const std::shared_ptr<WebKitEngine>& engine, const Target& target) {
  gtk_window_present(GTK_WINDOW(engine->window()));
  GdkWindow* toplevel = gtk_widget_get_window(engine->window());
  if (toplevel)
    XSetInputFocus(target.display, GDK_WINDOW_XID(toplevel), RevertToParent, CurrentTime);
  gtk_widget_grab_focus(GTK_WIDGET(engine->view()));
}

void finish(const Target& target, const WebKitInput::Done& done, std::optional<std::string> error) {
  XSync(target.display, False);
  guarded("an input's answer", [&] { done(std::move(error)); });
}

// The target for a step that runs a tick later, when the engine may have gone meanwhile: then the
// input is answered with why, and there is none.
std::optional<Target> targetOrAnswer(const std::weak_ptr<WebKitEngine>& engine,
                                     const WebKitInput::Done& done) {
  std::string why;
  auto target = targetOf(engine.lock(), why);
  if (!target) guarded("an input's answer", [&] { done(why); });
  return target;
}

}  // namespace

struct WebKitInput::Drag {
  std::weak_ptr<WebKitEngine> engine;
  Done done;
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  long moves = 1, step = 0;

  // One move a tick; the release after the last.
  bool next() {
    auto target = targetOrAnswer(engine, done);
    if (!target) return false;
    ++step;
    double t = static_cast<double>(std::min(step, moves)) / static_cast<double>(moves);
    moveTo(*target, x1 + (x2 - x1) * t, y1 + (y2 - y1) * t);
    if (step < moves) {
      XFlush(target->display);
      return true;
    }
    XTestFakeButtonEvent(target->display, 1, False, CurrentTime);
    finish(*target, done, std::nullopt);
    return false;
  }
};

WebKitInput::~WebKitInput() {
  auto engine = engine_.lock();
  if (keyboard_ && engine && engine->isRunning()) keyboard_->restore();
}

XTestKeyboard& WebKitInput::keyboard(Display* display) {
  if (!keyboard_ || keyboard_->display() != display)
    keyboard_ = std::make_unique<XTestKeyboard>(display);
  return *keyboard_;
}

std::optional<std::string> WebKitInput::outside(double x, double y) const {
  auto engine = engine_.lock();
  if (!engine) return std::string("the engine has closed");
  const auto& screen = engine->screen();
  if (x >= 0 && y >= 0 && x < screen.width && y < screen.height) return std::nullopt;
  return "the point is outside the viewport (" + std::to_string(static_cast<int>(screen.width)) +
         "x" + std::to_string(static_cast<int>(screen.height)) + ")";
}

std::pair<double, double> WebKitInput::centre() const {
  auto engine = engine_.lock();
  if (!engine) return {0, 0};
  return {engine->screen().width / 2, engine->screen().height / 2};
}

bool WebKitInput::isKey(std::string_view name) {
  return XTestKeyboard::named(name).has_value();
}

void WebKitInput::tap(double x, double y, Done done) {
  MAIN_THREAD_ONLY();
  std::string why;
  auto target = targetOf(engine_.lock(), why);
  if (!target) return done(why);
  if (auto refused = outside(x, y)) return done(refused);
  moveTo(*target, x, y);
  XTestFakeButtonEvent(target->display, 1, True, CurrentTime);
  XTestFakeButtonEvent(target->display, 1, False, CurrentTime);
  finish(*target, done, std::nullopt);
}

void WebKitInput::drag(double x1, double y1, double x2, double y2,
                       std::chrono::milliseconds duration, Done done) {
  MAIN_THREAD_ONLY();
  std::string why;
  auto target = targetOf(engine_.lock(), why);
  if (!target) return done(why);
  if (auto refused = outside(x1, y1)) return done(refused);
  if (auto refused = outside(x2, y2)) return done(refused);
  auto drag = std::make_shared<Drag>();
  drag->engine = engine_;
  drag->done = std::move(done);
  drag->x1 = x1, drag->y1 = y1, drag->x2 = x2, drag->y2 = y2;
  drag->moves = std::clamp<long>(duration / kMoveInterval, 1, kMaxMoves);
  moveTo(*target, x1, y1);
  XTestFakeButtonEvent(target->display, 1, True, CurrentTime);
  XFlush(target->display);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kMoveInterval.count()),
      [](gpointer data) -> gboolean {
        return guarded("a drag", [&] { return peekHeld<Drag>(data)->next(); }) ? G_SOURCE_CONTINUE
                                                                               : G_SOURCE_REMOVE;
      },
      held(std::move(drag)), [](gpointer data) { releaseHeld<Drag>(data); });
}

void WebKitInput::type(const std::string& text, Done done) {
  MAIN_THREAD_ONLY();
  auto engine = engine_.lock();
  std::string why;
  auto target = targetOf(engine, why);
  if (!target) return done(why);
  focus(engine, *target);
  bool typed = keyboard(target->display).type(text);
  finish(*target, done,
         typed ? std::nullopt : std::optional<std::string>("the text cannot be typed"));
}

void WebKitInput::key(std::string_view name, Done done) {
  MAIN_THREAD_ONLY();
  auto keysym = XTestKeyboard::named(name);
  if (!keysym) return done(std::string("unknown key"));
  auto engine = engine_.lock();
  std::string why;
  auto target = targetOf(engine, why);
  if (!target) return done(why);
  focus(engine, *target);
  bool pressed = keyboard(target->display).press(*keysym);
  finish(*target, done, pressed ? std::nullopt : std::optional<std::string>("no key for it"));
}
