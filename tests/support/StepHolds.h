#pragma once
// Holds the work on one key when it reaches a step, until the test releases that step, so that a
// test can look at a cache between two steps of that work. hook() is what the cache calls at each
// step (a cache's ...HookForTesting); it may outlive this object. Every hold is released when this
// object goes, so that a failed check never leaves the work stuck.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "support/Deadlines.h"

template <class Step>
class StepHolds {
 public:
  explicit StepHolds(std::string key) : key_(std::move(key)), state_(std::make_shared<State>()) {}
  ~StepHolds() {
    std::lock_guard lock(state_->mutex);
    state_->all = true;
    state_->changed.notify_all();
  }
  StepHolds(const StepHolds&) = delete;
  StepHolds& operator=(const StepHolds&) = delete;

  std::function<void(Step, const std::string&)> hook() const {
    return [state = state_, key = key_](Step step, const std::string& reachedKey) {
      if (reachedKey != key) return;
      std::unique_lock lock(state->mutex);
      ++state->reached[step];
      state->changed.notify_all();
      state->changed.wait_for(lock, kLoadedMachineWait,
                              [&] { return state->all || state->released.count(step) > 0; });
    };
  }

  // Until the work has reached the step that many times in all (and waits there unless it was
  // released); false when it did not come.
  bool reached(Step step, int times = 1) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kLoadedMachineWait,
                                    [&] { return state_->reached[step] >= times; });
  }
  // Lets the work go on past the step, now and whenever it reaches it again.
  void release(Step step) {
    std::lock_guard lock(state_->mutex);
    state_->released.insert(step);
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<Step, int> reached;
    std::set<Step> released;
    bool all = false;
  };
  const std::string key_;
  std::shared_ptr<State> state_;
};
