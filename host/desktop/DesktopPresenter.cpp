/*
 * Passes presentations, answers and withdrawals first to the console and then to whatever desktop
 * callback is set. Callbacks are looked up by kind or held singly, and an empty one means the
 * desktop takes no part. Standard exceptions from them are logged and stop here, so the caller
 * carries on.
 */
#include "host/desktop/DesktopPresenter.h"

#include "platform/foundation/NSLog.h"

DesktopPresenter::DesktopPresenter(std::shared_ptr<Presenter> console)
    : console_(std::move(console)) {}

// One handler per kind: a later call replaces the earlier one, and an empty handler switches the
// kind off, which the session uses when it is destroyed.
void DesktopPresenter::route(const std::string& kind, Handler handler) {
  handlers_[kind] = std::move(handler);
}

void DesktopPresenter::present(const Presentation& presentation) {
  if (console_) console_->present(presentation);
  auto it = handlers_.find(presentation.kind);
  if (it == handlers_.end() || !it->second) return;
  // A desktop handler that fails costs the desktop's side of it, never the presentation.
  try {
    it->second(presentation);
  } catch (const std::exception& e) {
    NSLog("desktop: showing %@ failed: %@", presentation.kind.c_str(), e.what());
  }
}

void DesktopPresenter::onAnswered(std::function<void(std::uint64_t)> answered) {
  answered_ = std::move(answered);
}

void DesktopPresenter::answered(std::uint64_t id) {
  if (console_) console_->answered(id);
  if (!answered_) return;
  try {
    answered_(id);
  } catch (const std::exception& e) {
    NSLog("desktop: taking away presentation %@ failed: %@", std::to_string(id), e.what());
  }
}

void DesktopPresenter::onWithdrawn(std::function<void(const std::vector<std::string>&)> withdrawn) {
  withdrawn_ = std::move(withdrawn);
}

void DesktopPresenter::withdrawn(const std::vector<std::string>& deliveries) {
  if (console_) console_->withdrawn(deliveries);
  if (!withdrawn_) return;
  try {
    withdrawn_(deliveries);
  } catch (const std::exception& e) {
    NSLog("desktop: withdrawing cancelled notifications failed: %@", e.what());
  }
}
