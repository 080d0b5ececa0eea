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
// new one; the hang is reported once the browser says the renderer has crashed (a load sent
// before that goes to the dying renderer and is lost with it), or after `crashWait` without.
//
// `gone` runs once per incident, with "crashed" or "hung", on the connection's reader thread or
// the watch's own thread, never under the watch's lock; it must not destroy the watch.
//
// The page stays gone until it answers an evaluation from a document of the app's that came
// after the incident (the start page, reloaded in a new renderer). A reload can be lost (sent
// while the browser is still taking the old renderer down): while the page stays gone and the
// browser is up, `reloadAgain` runs (watch thread, same rules) every `reloadWait`, so that the
// start page is asked for again without a second incident. Only then are hangs watched again.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/chromium/ChromiumBrowser.h"

class RendererWatch {
 public:
  struct Options {
    std::chrono::milliseconds interval = std::chrono::seconds(2);
    // Longer than any script a page should run at once without yielding, and than the browser's
    // own slowest answers under load on a small machine.
    std::chrono::milliseconds deadline = std::chrono::seconds(8);
    // How long the browser may take to crash a hung renderer before the hang is reported anyway.
    std::chrono::milliseconds crashWait = std::chrono::seconds(5);
    // Longer than the start page takes to load on a loaded machine: a reload that has not
    // brought a new document by then is taken as lost.
    std::chrono::milliseconds reloadWait = std::chrono::seconds(15);
  };
  RendererWatch(std::shared_ptr<ChromiumBrowser> browser, Options options,
                std::function<void(const std::string& why)> gone,
                std::function<void()> reloadAgain = {});
  // Stops watching; once it returns `gone` is not running and will not run.
  ~RendererWatch();
  RendererWatch(const RendererWatch&) = delete;
  RendererWatch& operator=(const RendererWatch&) = delete;

  // The page went with its browser (any thread): it is gone as after an incident, without a
  // report, and the start page is expected in the browser that replaces it.
  void pageLost();

 private:
  struct State;
  void run();
  // Page events of every session (reader thread).
  void onPageEvent(const std::string& method);
  // The browser says the page's renderer crashed: what to report, if anything (a hung renderer
  // the watch crashed, a crash of its own, or nothing when the incident was reported already).
  std::optional<std::string> crashed();
  void report(const std::string& why);
  // Under the lock: the page is gone from the document it shows now.
  void markGoneLocked(std::chrono::steady_clock::time_point now);
  void callOut(const std::function<void()>& call);

  std::shared_ptr<ChromiumBrowser> browser_;
  Options options_;
  std::function<void(const std::string&)> gone_;
  std::function<void()> reloadAgain_;
  std::shared_ptr<State> state_;
  std::uint64_t observer_ = 0;
  // Held while `gone` runs, so that the destructor waits for a call in progress.
  std::mutex reporting_;
  std::thread thread_;
};
