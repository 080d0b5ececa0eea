#pragma once
// The engine's own watch for a hung web process: WebKit's responsiveness flag stays up while
// only script waits, so a small evaluation goes out every interval and one unanswered past the
// deadline (while no dialog of the page holds its script on purpose) means the page has stopped.
// `hung` then runs once per incident; the watch looks again once an evaluation is answered.
//
// On the engine's thread (GLib's default context); it never outlives the view it watches.
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>

class PageWatch {
 public:
  struct Options {
    std::chrono::milliseconds interval{250};
    std::chrono::milliseconds deadline{2000};
  };
  PageWatch(WebKitWebView* view, Options options, std::function<bool()> paused,
            std::function<void()> hung);
  ~PageWatch();
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;

  struct State;

 private:
  static gboolean onTick(gpointer data);
  std::shared_ptr<State> state_;
  guint timer_ = 0;
};
