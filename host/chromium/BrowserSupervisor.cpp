#include "host/chromium/BrowserSupervisor.h"

#include "platform/foundation/NSLog.h"

// What the browser's reader thread (which hears the end) and the supervisor's thread share.
struct BrowserSupervisor::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  bool ended = false;
};

BrowserSupervisor::BrowserSupervisor(std::shared_ptr<ChromiumBrowser> browser, Options options,
                                     Events events)
    : browser_(std::move(browser)),
      options_(options),
      events_(std::move(events)),
      state_(std::make_shared<State>()) {
  std::weak_ptr<State> weak = state_;
  browser_->setEndedHandler([weak] {
    auto state = weak.lock();
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      state->ended = true;
    }
    state->wake.notify_all();
  });
  thread_ = std::thread([this] { run(); });
}

BrowserSupervisor::~BrowserSupervisor() {
  browser_->setEndedHandler({});
  {
    std::lock_guard lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_all();
  browser_->stopRelaunching();
  thread_.join();
}

void BrowserSupervisor::tell(const std::function<void()>& event) {
  try {
    event();
  } catch (const std::exception& e) {
    NSLog("the browser's supervision failed: %@", e.what());
  }
}

void BrowserSupervisor::run() {
  auto& s = *state_;
  auto sweepUntil = std::chrono::steady_clock::time_point::min();
  while (true) {
    {
      std::unique_lock lock(s.mutex);
      auto woken = [&] { return s.stop || s.ended; };
      if (std::chrono::steady_clock::now() < sweepUntil)
        s.wake.wait_for(lock, options_.sweepEvery, woken);
      else
        s.wake.wait(lock, woken);
      if (s.stop) return;
      if (!s.ended) {
        lock.unlock();
        ChromiumProcess::reapEndedChildren();
        continue;
      }
      s.ended = false;
    }
    browser_->reapEnded();
    ChromiumProcess::reapEndedChildren();
    sweepUntil = std::chrono::steady_clock::now() + options_.sweepFor;
    if (events_.ended) tell(events_.ended);
    if (options_.restart && !restart()) return;
  }
}

bool BrowserSupervisor::restart() {
  auto& s = *state_;
  std::string why;
  for (int attempt = 1; attempt <= options_.tries; ++attempt) {
    if (attempt > 1) {
      std::unique_lock lock(s.mutex);
      if (s.wake.wait_for(lock, options_.pause, [&] { return s.stop; })) return false;
    }
    auto failure = browser_->relaunch();
    if (!failure) {
      if (events_.restarted) tell(events_.restarted);
      return true;
    }
    why = *failure;
    NSLog("The browser could not be started again (try %@ of %@): %@", std::to_string(attempt),
          std::to_string(options_.tries), why);
    std::lock_guard lock(s.mutex);
    if (s.stop) return false;
  }
  if (events_.failed) tell([&] { events_.failed(why); });
  return true;
}
