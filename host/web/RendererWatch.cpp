#include "host/web/RendererWatch.h"

#include "platform/foundation/NSLog.h"

// What the reader thread (events, replies) and the watch's thread share; replies that come after
// the watch has gone still find it.
struct RendererWatch::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  // The page's script held on purpose: a dialog waits for its answer, a debugger is paused.
  bool dialogOpen = false, paused = false;
  // An incident was reported and the page has not answered since.
  bool gone = false;
  // The evaluation that waits for its answer, if any.
  bool waiting = false;
  std::uint64_t sequence = 0;
  std::chrono::steady_clock::time_point sentAt;
};

RendererWatch::RendererWatch(std::shared_ptr<ChromiumBrowser> browser, Options options,
                             std::function<void(const std::string&)> gone)
    : browser_(std::move(browser)),
      options_(options),
      gone_(std::move(gone)),
      state_(std::make_shared<State>()) {
  // Every session: a front end's debugger pauses the page for all of them, and only its own
  // session hears of it.
  observer_ = browser_->observePage(
      [this](const std::string& method, const nlohmann::json&) { onPageEvent(method); },
      ChromiumBrowser::kEverySession);
  thread_ = std::thread([this] { run(); });
}

RendererWatch::~RendererWatch() {
  browser_->stopObservingPage(observer_);
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_all();
  thread_.join();
}

void RendererWatch::onPageEvent(const std::string& method) {
  if (method == "Inspector.targetCrashed") {
    if (markGone()) report("crashed");
    return;
  }
  std::lock_guard lock(state_->mutex);
  if (method == "Page.javascriptDialogOpening") state_->dialogOpen = true;
  if (method == "Page.javascriptDialogClosed") state_->dialogOpen = false;
  if (method == "Debugger.paused") state_->paused = true;
  if (method == "Debugger.resumed") state_->paused = false;
}

bool RendererWatch::markGone() {
  std::lock_guard lock(state_->mutex);
  if (state_->gone) return false;
  state_->gone = true;
  // What held the old renderer's script went with it.
  state_->dialogOpen = state_->paused = false;
  return true;
}

void RendererWatch::report(const std::string& why) {
  try {
    gone_(why);
  } catch (const std::exception& e) {
    NSLog("the renderer watch failed: %@", e.what());
  }
}

void RendererWatch::run() {
  auto& s = *state_;
  while (true) {
    bool hung = false, send = false;
    std::uint64_t sequence = 0;
    {
      std::unique_lock lock(s.mutex);
      s.wake.wait_for(lock, options_.interval, [&] { return s.stop; });
      if (s.stop) return;
      auto now = std::chrono::steady_clock::now();
      if (s.waiting && now - s.sentAt >= options_.deadline) {
        // Past the deadline: a page held on purpose is not hung, and a page already reported is
        // not reported again; either way the next evaluation starts afresh.
        hung = !s.gone && !s.dialogOpen && !s.paused;
        if (hung) {
          s.gone = true;
          s.dialogOpen = s.paused = false;
        }
        s.waiting = false;
      }
      if (!s.waiting) {
        s.waiting = send = true;
        sequence = ++s.sequence;
        s.sentAt = now;
      }
    }
    if (!browser_->isRunning()) continue;
    if (hung) {
      browser_->sendToPage("Page.crash", nlohmann::json::object(), {});
      report("hung");
    }
    if (!send) continue;
    std::weak_ptr<State> weak = state_;
    browser_->sendToPage("Runtime.evaluate", {{"expression", "1"}, {"returnByValue", true}},
                         [weak, sequence](const DevToolsConnection::Result& r) {
                           auto state = weak.lock();
                           if (!state) return;
                           std::lock_guard lock(state->mutex);
                           if (state->sequence != sequence) return;
                           state->waiting = false;
                           // An answer of the page itself: whatever held it has let go.
                           if (r.ok) state->gone = state->paused = false;
                         });
  }
}
