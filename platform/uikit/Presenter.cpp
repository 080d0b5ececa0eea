/*
 * Hands presentations to the one installed presenter and matches answers to their handlers by id.
 * present files the handler, answer takes it out and runs it, and dismiss drops it unrun. One
 * mutex guards the shared state but is not held while a presenter or handler runs, since either
 * may call back in here and a std::mutex cannot be locked twice by one thread.
 */
#include "platform/uikit/Presenter.h"

#include <map>
#include <mutex>

#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSLog.h"

namespace {
struct PresentingState {
  std::mutex mutex;
  std::shared_ptr<Presenter> presenter;
  std::map<std::uint64_t, Presenting::AnswerHandler> waiting;
  // Starts at 1, so a caller can keep 0 for "not shown", as UIAlertView does.
  std::uint64_t nextId = 1;
};
PresentingState& state() {
  static PresentingState s;
  return s;
}
}  // namespace

void Presenting::setPresenter(std::shared_ptr<Presenter> presenter) {
  std::lock_guard lock(state().mutex);
  state().presenter = std::move(presenter);
}

std::shared_ptr<Presenter> Presenting::presenter() {
  std::lock_guard lock(state().mutex);
  return state().presenter;
}

std::uint64_t Presenting::present(std::string kind, nlohmann::json fields, AnswerHandler onAnswer) {
  std::shared_ptr<Presenter> target;
  Presentation p;
  {
    std::lock_guard lock(state().mutex);
    p.id = state().nextId++;
    // Filed before the presenter is told, so an answer given at once finds its handler.
    if (onAnswer) state().waiting.emplace(p.id, std::move(onAnswer));
    target = state().presenter;
  }
  p.kind = std::move(kind);
  p.fields = std::move(fields);
  if (target) target->present(p);
  return p.id;
}

bool Presenting::answer(std::uint64_t id, const nlohmann::json& answer) {
  MAIN_THREAD_ONLY();
  AnswerHandler handler;
  std::shared_ptr<Presenter> target;
  {
    std::lock_guard lock(state().mutex);
    auto it = state().waiting.find(id);
    if (it == state().waiting.end()) return false;
    // Taken out before it runs, so a second answer to the same id gets false.
    handler = std::move(it->second);
    state().waiting.erase(it);
    target = state().presenter;
  }
  handler(answer);
  if (target) target->answered(id);
  return true;
}

void Presenting::dismiss(std::uint64_t id) {
  bool was;
  {
    std::lock_guard lock(state().mutex);
    was = state().waiting.erase(id) > 0;
  }
  (void)was;
  present("dismiss", {{"presentation", id}});
}

void Presenting::withdraw(const std::vector<std::string>& deliveries) {
  if (deliveries.empty()) return;
  auto target = presenter();
  if (target) target->withdrawn(deliveries);
}

bool Presenting::isWaiting(std::uint64_t id) {
  std::lock_guard lock(state().mutex);
  return state().waiting.count(id) > 0;
}

// The counter goes on from where it was, so a late answer to an old id cannot reach a newer
// handler.
void Presenting::reset() {
  std::lock_guard lock(state().mutex);
  state().waiting.clear();
}
