/*
 * Runs blocks on worker threads started as needed or, for the main queue, posts them to the main
 * run loop. Adding a block appends it to the pending list and wakes a worker, which takes from the
 * front, runs the block unlocked and signals idle once nothing is left. The lists and counters
 * live in State under its mutex, and each worker shares ownership of State, so it can outlast the
 * queue object. Destruction sets the stopping flag, which ends each worker when it next comes to
 * wait.
 */
#include "platform/foundation/NSOperationQueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"

namespace {
thread_local NSOperationQueue* tCurrentQueue = nullptr;
}

struct NSOperationQueue::State {
  std::mutex mutex;
  std::condition_variable wake, idle;
  std::deque<std::function<void()>> pending;
  // A worker's block counts from the moment it is taken; a main queue block counts from the moment
  // it is posted.
  int running = 0;
  // Includes workers that were notified but have not yet woken.
  int idleWorkers = 0;
  bool stopping = false;
  std::vector<std::thread> threads;
  NSOperationQueue* owner = nullptr;  // cleared when the queue is destroyed

  static void work(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    while (true) {
      ++state->idleWorkers;
      state->wake.wait(lock, [&] { return state->stopping || !state->pending.empty(); });
      --state->idleWorkers;
      if (state->stopping) return;
      auto block = std::move(state->pending.front());
      state->pending.pop_front();
      ++state->running;
      // The owner is read before unlocking, since the destructor clears it under the same mutex.
      tCurrentQueue = state->owner;
      lock.unlock();
      // An exception leaving a thread's function would end the process, so it is logged and the
      // worker goes on.
      try {
        block();
      } catch (const std::exception& e) {
        NSLog("an operation failed: %@", e.what());
      } catch (...) {
        NSLog("an operation failed");
      }
      // Letting go of the block may destroy the queue itself; that must happen unlocked.
      block = nullptr;
      tCurrentQueue = nullptr;
      lock.lock();
      // Lowered only after the block is destroyed, so a waiter also finds the block's captures
      // released.
      --state->running;
      if (state->pending.empty() && state->running == 0) state->idle.notify_all();
    }
  }
};

NSOperationQueue::NSOperationQueue(int maxConcurrentOperationCount)
    : max_(maxConcurrentOperationCount < 1 ? 1 : maxConcurrentOperationCount),
      state_(std::make_shared<State>()) {
  state_->owner = this;
}

NSOperationQueue::NSOperationQueue(MainTag)
    : max_(1), isMain_(true), state_(std::make_shared<State>()) {}

NSOperationQueue::~NSOperationQueue() {
  // Both lists are moved out so that joining happens unlocked; a worker needs the mutex to finish.
  std::vector<std::thread> threads;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->owner = nullptr;
    dropped.swap(state_->pending);
    threads.swap(state_->threads);
  }
  state_->wake.notify_all();
  for (auto& thread : threads) {
    // A thread cannot join itself, so a queue destroyed from its own block detaches that worker.
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  // Dropped blocks are destroyed here, unlocked: they may own things whose destruction posts.
}

Ref<NSOperationQueue> NSOperationQueue::mainQueue() {
  static const Ref<NSOperationQueue> queue(new NSOperationQueue(MainTag{}));
  return queue;
}

NSOperationQueue* NSOperationQueue::currentQueue() {
  return tCurrentQueue;
}

void NSOperationQueue::addOperationWithBlock(std::function<void()> block) {
  if (!block) return;
  if (isMain_) {
    {
      std::lock_guard lock(state_->mutex);
      ++state_->running;
    }
    // Captures the shared state, not the queue.
    RunLoop::main().post([state = state_, block = std::move(block)]() mutable {
      try {
        block();
      } catch (const std::exception& e) {
        NSLog("an operation failed: %@", e.what());
      }
      block = nullptr;
      std::lock_guard lock(state->mutex);
      if (--state->running == 0) state->idle.notify_all();
    });
    return;
  }
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->pending.push_back(std::move(block));
    // A new worker only when none is free to take the block, up to the bound.
    if (state_->idleWorkers < static_cast<int>(state_->pending.size()) &&
        static_cast<int>(state_->threads.size()) < max_) {
      // The idle count is compared with the pending count because a notified worker still counts
      // as idle. With one idle worker and two quick adds, the second sees 1 < 2 and starts another
      // thread if the bound allows.
      state_->threads.emplace_back(&State::work, state_);
    }
  }
  state_->wake.notify_one();
}

void NSOperationQueue::waitUntilAllOperationsAreFinished() {
  if (isMain_ && RunLoop::main().isMainThread()) {
    // Blocking here would stop the main thread from running the very blocks it waits for.
    RunLoop::main().runUntil(
        [&] {
          std::lock_guard lock(state_->mutex);
          return state_->running == 0;
        },
        std::chrono::hours(24));
    return;
  }
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [&] { return state_->pending.empty() && state_->running == 0; });
}

std::size_t NSOperationQueue::operationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->pending.size() + static_cast<std::size_t>(state_->running);
}
