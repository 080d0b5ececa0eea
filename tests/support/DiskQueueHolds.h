#pragma once
// Holds an image disk cache's background queue when its work on one key reaches a step, until the
// test releases that step, so that a test can look at the cache between two steps of the queue.
// Every hold is released when this object goes, so that a failed check never leaves the queue
// stuck; declare it after the cache, so that it goes first.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/services/ImageDiskCache.h"
#include "support/Deadlines.h"

class DiskQueueHolds {
 public:
  using Step = ImageDiskCache::QueueStep;

  DiskQueueHolds(ImageDiskCache& cache, std::string key) : state_(std::make_shared<State>()) {
    cache.setQueueStepHookForTesting(
        [state = state_, key = std::move(key)](Step step, const std::string& reachedKey) {
          if (reachedKey != key) return;
          std::unique_lock lock(state->mutex);
          state->reached.insert(step);
          state->changed.notify_all();
          state->changed.wait_for(lock, kLoadedMachineWait,
                                  [&] { return state->all || state->released.count(step) > 0; });
        });
  }
  ~DiskQueueHolds() {
    std::lock_guard lock(state_->mutex);
    state_->all = true;
    state_->changed.notify_all();
  }
  DiskQueueHolds(const DiskQueueHolds&) = delete;
  DiskQueueHolds& operator=(const DiskQueueHolds&) = delete;

  // Until the queue has reached the step (and waits there unless it was released); false when it
  // did not come.
  bool reached(Step step) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, kLoadedMachineWait,
                                    [&] { return state_->reached.count(step) > 0; });
  }
  // Lets the queue go on past the step, now and whenever it reaches it again.
  void release(Step step) {
    std::lock_guard lock(state_->mutex);
    state_->released.insert(step);
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::set<Step> reached, released;
    bool all = false;
  };
  std::shared_ptr<State> state_;
};
