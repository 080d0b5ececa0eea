#include "host/chromium/RendererWatch.h"

#include "platform/foundation/NSLog.h"

// What the reader thread (events, replies) and the watch's thread share; replies that come after
// the watch has gone still find it.
struct RendererWatch::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  // The page's script held on purpose: a dialog waits for its answer, a debugger is paused.
  bool dialogOpen = false, paused = false;
  // An incident was reported (or a hang found, or the browser went) and no document of the app's
  // that came after `goneDocument` has answered since.
  bool gone = false;
  std::uint64_t goneDocument = 0;
  // When the start page, asked for after the incident, is taken as lost if it has not come.
  std::chrono::steady_clock::time_point reloadDue;
  // A hung renderer was told to crash and its hang waits for the crash to be reported.
  bool crashing = false;
  std::chrono::steady_clock::time_point crashSentAt;
  // The evaluation that waits for its answer, if any.
  bool waiting = false;
  std::uint64_t sequence = 0;
  std::chrono::steady_clock::time_point sentAt;
};

RendererWatch::RendererWatch(std::shared_ptr<ChromiumBrowser> browser, Options options,
                             std::function<void(const std::string&)> gone,
                             std::function<void()> reloadAgain)
    : browser_(std::move(browser)),
      options_(options),
      gone_(std::move(gone)),
      reloadAgain_(std::move(reloadAgain)),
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

void RendererWatch::pageLost() {
  std::lock_guard lock(state_->mutex);
  markGoneLocked(std::chrono::steady_clock::now());
  // The old browser will answer nothing: what was asked of it is not a hang of the new one.
  state_->crashing = state_->waiting = false;
}

void RendererWatch::markGoneLocked(std::chrono::steady_clock::time_point now) {
  state_->gone = true;
  state_->goneDocument = browser_->documentGeneration();
  state_->reloadDue = now + options_.reloadWait;
  // What held the old renderer's script went with it.
  state_->dialogOpen = state_->paused = false;
}

void RendererWatch::onPageEvent(const std::string& method) {
  if (method == "Inspector.targetCrashed") {
    if (auto why = crashed()) report(*why);
    return;
  }
  std::lock_guard lock(state_->mutex);
  if (method == "Page.javascriptDialogOpening") state_->dialogOpen = true;
  if (method == "Page.javascriptDialogClosed") state_->dialogOpen = false;
  if (method == "Debugger.paused") state_->paused = true;
  if (method == "Debugger.resumed") state_->paused = false;
}

std::optional<std::string> RendererWatch::crashed() {
  std::lock_guard lock(state_->mutex);
  const auto now = std::chrono::steady_clock::now();
  if (state_->crashing) {
    state_->crashing = false;
    state_->reloadDue = now + options_.reloadWait;
    return "hung";
  }
  if (state_->gone) return std::nullopt;
  markGoneLocked(now);
  return "crashed";
}

void RendererWatch::report(const std::string& why) {
  callOut([&] { gone_(why); });
}

void RendererWatch::callOut(const std::function<void()>& call) {
  std::lock_guard lock(reporting_);
  try {
    call();
  } catch (const std::exception& e) {
    NSLog("the renderer watch failed: %@", e.what());
  }
}

void RendererWatch::run() {
  auto& s = *state_;
  while (true) {
    bool hung = false, send = false, crashOverdue = false, reloadLost = false;
    std::uint64_t sequence = 0;
    {
      std::unique_lock lock(s.mutex);
      s.wake.wait_for(lock, options_.interval, [&] { return s.stop; });
      if (s.stop) return;
      auto now = std::chrono::steady_clock::now();
      if (!browser_->isRunning()) {
        // A browser that is not up loads nothing: the reload's time starts once one is.
        if (s.gone) s.reloadDue = now + options_.reloadWait;
        continue;
      }
      if (s.crashing && now - s.crashSentAt >= options_.crashWait) {
        // The browser did not say: the reload is tried all the same.
        s.crashing = false;
        crashOverdue = true;
        s.reloadDue = now + options_.reloadWait;
      }
      if (s.waiting && now - s.sentAt >= options_.deadline) {
        // Past the deadline: a page held on purpose is not hung, and a page already reported is
        // not reported again; either way the next evaluation starts afresh.
        hung = !s.gone && !s.dialogOpen && !s.paused;
        if (hung) {
          markGoneLocked(now);
          s.crashing = true;
          s.crashSentAt = now;
        }
        s.waiting = false;
      }
      if (s.gone && !s.crashing && !crashOverdue && now >= s.reloadDue) {
        reloadLost = true;
        s.reloadDue = now + options_.reloadWait;
      }
      if (!s.waiting) {
        s.waiting = send = true;
        sequence = ++s.sequence;
        s.sentAt = now;
      }
    }
    if (crashOverdue) report("hung");
    // Reported once the browser says the renderer has crashed (onPageEvent).
    if (hung) browser_->sendToPage("Page.crash", nlohmann::json::object(), {});
    if (reloadLost && reloadAgain_) callOut(reloadAgain_);
    if (!send) continue;
    std::weak_ptr<State> weak = state_;
    std::weak_ptr<ChromiumBrowser> browser = browser_;
    browser_->sendToPage(
        "Runtime.evaluate", {{"expression", "1"}, {"returnByValue", true}},
        [weak, browser, sequence](const DevToolsConnection::Result& r) {
          auto state = weak.lock();
          auto b = browser.lock();
          if (!state || !b) return;
          std::lock_guard lock(state->mutex);
          if (state->sequence != sequence) return;
          state->waiting = false;
          if (!r.ok) return;
          // An answer of the page itself: whatever held it has let go.
          state->paused = false;
          // The page is back once an app's document that came after the incident answers.
          if (state->gone && b->documentGeneration() != state->goneDocument && !b->showsStartPage())
            state->gone = false;
        });
  }
}
