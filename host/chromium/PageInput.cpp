#include "host/chromium/PageInput.h"

#include <algorithm>
#include <mutex>

#include "host/AnswerWithin.h"
#include "platform/foundation/RunLoop.h"

namespace {

using nlohmann::json;

// The browser answers input at once; this bound is for a browser that has stopped.
constexpr std::chrono::milliseconds kAnswerBound{5000};
// A drag moves the finger about once a frame.
constexpr std::chrono::milliseconds kMoveInterval{16};
constexpr long kMaxMoves = 120;

json touch(const char* type, double x, double y) {
  json points = json::array();
  if (std::string_view(type) != "touchEnd")
    points.push_back({{"x", x}, {"y", y}, {"id", 0}, {"radiusX", 1}, {"radiusY", 1}, {"force", 1}});
  return {{"type", type}, {"touchPoints", std::move(points)}};
}

}  // namespace

// The events of one gesture, sent as they come (one session runs them in order): the first
// refusal is kept, and the answer to the last one finishes the gesture.
struct PageInput::Gesture {
  Gesture(std::shared_ptr<ChromiumBrowser> b, std::chrono::milliseconds bound, Done done)
      : browser(std::move(b)),
        finish(answerWithin<std::optional<std::string>>(bound, std::move(done),
                                                        std::string("timed out"))) {}

  void send(const std::string& method, json params, bool last) {
    if (!browser->isRunning()) {
      if (last) finish(std::string("the browser has closed"));
      return;
    }
    browser->sendToPage(method, std::move(params),
                        [self = shared(), last](DevToolsConnection::Result r) {
                          std::optional<std::string> first;
                          {
                            std::lock_guard lock(self->mutex);
                            if (!r.ok && !self->error) self->error = r.message;
                            first = self->error;
                          }
                          if (last) self->finish(first);
                        });
  }
  std::shared_ptr<Gesture> shared() { return self.lock(); }

  std::shared_ptr<ChromiumBrowser> browser;
  std::function<void(std::optional<std::string>)> finish;
  std::weak_ptr<Gesture> self;
  std::mutex mutex;  // replies may be failed from another thread when the connection ends
  std::optional<std::string> error;

  static std::shared_ptr<Gesture> make(std::shared_ptr<ChromiumBrowser> browser,
                                       std::chrono::milliseconds bound, Done done) {
    auto g = std::make_shared<Gesture>(std::move(browser), bound, std::move(done));
    g->self = g;
    return g;
  }
};

void PageInput::tap(double x, double y, Done done) {
  auto g = Gesture::make(browser_, kAnswerBound, std::move(done));
  g->send("Input.dispatchTouchEvent", touch("touchStart", x, y), false);
  g->send("Input.dispatchTouchEvent", touch("touchEnd", x, y), true);
}

// A drag's touches one after the other: each is sent once the browser has taken the one before,
// and a move not before its time. The browser merges the moves that wait for a busy renderer
// into one, so moves sent all at once would reach a page on a loaded machine as a jump; one at a
// time, the page gets every move however slow it is. The first refusal is kept and the touch
// still ends, also when the browser stops answering. Main thread (the browser's answers are
// posted to it).
struct PageInput::Drag : std::enable_shared_from_this<Drag> {
  std::shared_ptr<ChromiumBrowser> browser;
  Done done;  // none once finished
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  std::chrono::milliseconds duration{0};
  long moves = 1;
  long step = 0;  // 0 the start, 1..moves the moves, moves + 1 the end
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  std::optional<std::string> error;

  void send() {
    if (!done) return;
    if (!browser->isRunning()) return finish(std::string("the browser has closed"));
    json event;
    if (step == 0) {
      event = touch("touchStart", x1, y1);
    } else if (step <= moves) {
      const double t = static_cast<double>(step) / static_cast<double>(moves);
      event = touch("touchMove", x1 + (x2 - x1) * t, y1 + (y2 - y1) * t);
    } else {
      event = touch("touchEnd", x2, y2);
    }
    const long sent = step;
    // The bound is for a browser that has stopped answering, counted for each touch: a slow
    // machine makes the drag longer, not failed.
    RunLoop::main().postAfter(kAnswerBound, [self = shared_from_this(), sent] {
      if (self->step != sent) return;
      // The finger is lifted all the same, so that a browser that comes back has no touch held.
      if (sent <= self->moves && self->browser->isRunning())
        self->browser->sendToPage("Input.dispatchTouchEvent", touch("touchEnd", self->x2, self->y2),
                                  {});
      self->finish(std::string("timed out"));
    });
    browser->sendToPage("Input.dispatchTouchEvent", std::move(event),
                        [self = shared_from_this(), sent](DevToolsConnection::Result r) {
                          RunLoop::main().post([self, sent, ok = r.ok, message = r.message] {
                            self->answered(sent, ok, message);
                          });
                        });
  }

  void answered(long sent, bool ok, const std::string& message) {
    if (!done || sent != step) return;
    if (!ok && !error) error = message;
    if (step == moves + 1) return finish(error);
    ++step;
    // A move at its time since the start (about once a frame); the end right after the last.
    const auto due = began + duration * std::min(step, moves) / moves;
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
    if (step > moves || wait.count() <= 0) return send();
    RunLoop::main().postAfter(wait, [self = shared_from_this()] { self->send(); });
  }

  void finish(std::optional<std::string> outcome) {
    step = moves + 2;  // nothing more is sent, and late answers are let go
    if (auto d = std::exchange(done, nullptr)) d(std::move(outcome));
  }
};

void PageInput::drag(double x1, double y1, double x2, double y2, std::chrono::milliseconds duration,
                     Done done) {
  auto d = std::make_shared<Drag>();
  d->browser = browser_;
  d->done = std::move(done);
  d->x1 = x1, d->y1 = y1, d->x2 = x2, d->y2 = y2;
  d->duration = duration;
  d->moves = std::clamp<long>(duration / kMoveInterval, 1, kMaxMoves);
  d->send();
}

void PageInput::scroll(double dx, double dy, double x, double y, Done done) {
  auto g = Gesture::make(browser_, kAnswerBound, std::move(done));
  g->send("Input.dispatchMouseEvent",
          {{"type", "mouseWheel"}, {"x", x}, {"y", y}, {"deltaX", dx}, {"deltaY", dy}}, true);
}

void PageInput::type(const std::string& text, Done done) {
  auto g = Gesture::make(browser_, kAnswerBound, std::move(done));
  g->send("Input.insertText", {{"text", text}}, true);
}

void PageInput::key(std::string_view name, Done done) {
  const PageKey* k = pageKeyNamed(name);
  if (!k) {
    done(std::string("unknown key"));
    return;
  }
  auto g = Gesture::make(browser_, kAnswerBound, std::move(done));
  json down = {{"type", *k->text ? "keyDown" : "rawKeyDown"},
               {"key", k->key},
               {"code", k->key},
               {"windowsVirtualKeyCode", k->keyCode},
               {"nativeVirtualKeyCode", k->keyCode}};
  if (*k->text) down["text"] = down["unmodifiedText"] = k->text;
  json up = {{"type", "keyUp"},
             {"key", k->key},
             {"code", k->key},
             {"windowsVirtualKeyCode", k->keyCode},
             {"nativeVirtualKeyCode", k->keyCode}};
  g->send("Input.dispatchKeyEvent", std::move(down), false);
  g->send("Input.dispatchKeyEvent", std::move(up), true);
}
