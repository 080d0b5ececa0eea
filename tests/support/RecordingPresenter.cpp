/*
 * Records what is presented and withdrawn in two lists under one mutex, and hands out copies, so a
 * test can examine them while other threads go on presenting. Answers go back through Presenting
 * by the id of a recorded presentation.
 */
#include "RecordingPresenter.h"

std::shared_ptr<RecordingPresenter> RecordingPresenter::install() {
  auto presenter = std::make_shared<RecordingPresenter>();
  // The test and Presenting then hold the same object.
  Presenting::setPresenter(presenter);
  return presenter;
}

void RecordingPresenter::present(const Presentation& presentation) {
  std::lock_guard lock(mutex_);
  presentations_.push_back(presentation);
}

void RecordingPresenter::withdrawn(const std::vector<std::string>& deliveries) {
  std::lock_guard lock(mutex_);
  withdrawals_.push_back(deliveries);
}

std::vector<std::vector<std::string>> RecordingPresenter::withdrawals() const {
  std::lock_guard lock(mutex_);
  return withdrawals_;
}

std::vector<Presentation> RecordingPresenter::presentations() const {
  std::lock_guard lock(mutex_);
  return presentations_;
}

std::vector<Presentation> RecordingPresenter::ofKind(const std::string& kind) const {
  std::lock_guard lock(mutex_);
  std::vector<Presentation> out;
  for (const auto& p : presentations_)
    if (p.kind == kind) out.push_back(p);
  return out;
}

std::optional<Presentation> RecordingPresenter::last(const std::string& kind) const {
  std::lock_guard lock(mutex_);
  for (auto it = presentations_.rbegin(); it != presentations_.rend(); ++it)
    if (it->kind == kind) return *it;
  return std::nullopt;
}

std::size_t RecordingPresenter::count(const std::string& kind) const {
  // ofKind() takes the lock itself, so it must not be held here.
  return ofKind(kind).size();
}

void RecordingPresenter::clear() {
  std::lock_guard lock(mutex_);
  presentations_.clear();
  withdrawals_.clear();
}

bool RecordingPresenter::answerLast(const std::string& kind, const nlohmann::json& answer) {
  // last() returns a copy and has released the mutex by the time the answer is given, so code run
  // by the answer may present again without deadlock.
  auto p = last(kind);
  return p && Presenting::answer(p->id, answer);
}
