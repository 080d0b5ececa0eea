#pragma once
// Watches the process that runs the app's page (its renderer) and says when the page has gone:
// the renderer crashed (killed, out of memory) or stopped answering. Without it a dead page looks
// loaded for ever: evaluations time out, taps fail and the panel gets no picture.
//
// A crash is the browser's own event on the page's session. A hang is a page that answers no
// evaluation within the bound: a small evaluation goes out every interval, and one left unanswered
// past the deadline while no dialog of the page is open and no debugger holds it paused (both stop
// the page's script on purpose) counts. A hung renderer is then crashed through the protocol,
// which the browser carries out off the renderer's busy main thread, so that the next load gets a
// new one.
//
// `gone` runs once per incident, with "crashed" or "hung", on the connection's reader thread or
// the watch's own thread, never under the watch's lock; it must not destroy the watch. The watch
// looks again once the page answers an evaluation (the new renderer is up).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/web/ChromiumBrowser.h"

class RendererWatch {
 public:
  struct Options {
    std::chrono::milliseconds interval = std::chrono::seconds(2);
    // Longer than any script a page should run at once without yielding, and than the browser's
    // own slowest answers under load on a small machine.
    std::chrono::milliseconds deadline = std::chrono::seconds(8);
  };
  RendererWatch(std::shared_ptr<ChromiumBrowser> browser, Options options,
                std::function<void(const std::string& why)> gone);
  // Stops watching; once it returns `gone` is not running and will not run.
  ~RendererWatch();
  RendererWatch(const RendererWatch&) = delete;
  RendererWatch& operator=(const RendererWatch&) = delete;

 private:
  struct State;
  void run();
  // Page events of every session (reader thread).
  void onPageEvent(const std::string& method);
  // Marks the page gone; true the first time of an incident.
  bool markGone();
  void report(const std::string& why);

  std::shared_ptr<ChromiumBrowser> browser_;
  Options options_;
  std::function<void(const std::string&)> gone_;
  std::shared_ptr<State> state_;
  std::uint64_t observer_ = 0;
  // Held while `gone` runs, so that the destructor waits for a call in progress.
  std::mutex reporting_;
  std::thread thread_;
};
