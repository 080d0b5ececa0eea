#include "platform/foundation/RunLoop.h"

#include <algorithm>

#include "platform/foundation/NSLog.h"

namespace {
bool later(const auto& a, const auto& b) {
  return a.when != b.when ? a.when > b.when : a.sequence > b.sequence;
}
}  // namespace

RunLoop& RunLoop::main() {
  // Never destroyed: loading and decoding threads of the shared services may still post their
  // completions while the process exits, and must not find the loop torn down under them.
  static RunLoop& loop = *new RunLoop();
  return loop;
}

void RunLoop::post(Task task) {
  postAt(TimePoint::min(), std::move(task));
}

void RunLoop::postAfter(Duration delay, Task task) {
  postAt(now() + delay, std::move(task));
}

void RunLoop::postAt(TimePoint when, Task task) {
  {
    std::lock_guard lock(mutex_);
    entries_.push_back({when, sequence_++, std::move(task)});
    std::push_heap(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return later(a, b); });
  }
  wake_.notify_all();
}

RunLoop::TimePoint RunLoop::now() const {
  std::lock_guard lock(mutex_);
  return nowLocked();
}

RunLoop::Duration RunLoop::offset() const {
  std::lock_guard lock(mutex_);
  return offset_;
}

RunLoop::Duration RunLoop::advanceRemaining() const {
  std::lock_guard lock(mutex_);
  return advancing_ ? std::max(Duration::zero(), advanceLeft_) : Duration::zero();
}

bool RunLoop::popDue(Task& out) {
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return false;
  if (entries_.front().when > nowLocked()) return false;
  std::pop_heap(entries_.begin(), entries_.end(),
                [](const Entry& a, const Entry& b) { return later(a, b); });
  out = std::move(entries_.back().task);
  entries_.pop_back();
  return true;
}

std::size_t RunLoop::drain() {
  return runDue(false);
}

std::size_t RunLoop::runDue(bool untilStopped) {
  bindToCurrentThread();
  std::size_t ran = 0;
  Task task;
  while (!(untilStopped && isStopped()) && popDue(task)) {
    try {
      task();
    } catch (const std::exception& e) {
      // One failed task must not stop the loop that runs every other one.
      NSLog("a main-thread task failed: %@", e.what());
    } catch (...) {
      NSLog("a main-thread task failed");
    }
    task = nullptr;
    ++ran;
  }
  return ran;
}

void RunLoop::run() {
  bindToCurrentThread();
  {
    std::lock_guard lock(mutex_);
    stopped_ = false;
  }
  while (true) {
    // A stop ends the loop after the task that asked for it, however much is due: work that
    // posts more work for now (a page's calls, taken in slices) would otherwise keep it running.
    runDue(true);
    std::unique_lock lock(mutex_);
    if (stopped_) return;
    if (entries_.empty() || manual_) {
      wake_.wait_for(lock, std::chrono::milliseconds(manual_ ? 5 : 500));
    } else if (entries_.front().when > nowLocked()) {
      wake_.wait_until(lock, std::min(realTimeOf(entries_.front().when),
                                      Clock::now() + std::chrono::seconds(1)));
    }
    if (stopped_) return;
  }
}

bool RunLoop::isStopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void RunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

bool RunLoop::runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  bindToCurrentThread();
  auto deadline = Clock::now() + timeout;
  while (true) {
    drain();
    if (pred()) return true;
    if (Clock::now() >= deadline) return false;
    std::unique_lock lock(mutex_);
    TimePoint wakeAt = std::min(deadline, Clock::now() + std::chrono::milliseconds(5));
    if (!entries_.empty() && !manual_) wakeAt = std::min(wakeAt, realTimeOf(entries_.front().when));
    wake_.wait_until(lock, wakeAt);
  }
}

void RunLoop::setManualClock(bool manual) {
  std::lock_guard lock(mutex_);
  if (manual && !manual_) manualNow_ = Clock::now() + offset_;
  manual_ = manual;
}

void RunLoop::advance(Duration by) {
  if (by <= Duration::zero()) return;
  {
    std::lock_guard lock(mutex_);
    advanceLeft_ += by;
    if (advancing_) return;  // the advance under way goes on to the new target
    advancing_ = true;
  }
  struct Done {
    RunLoop& loop;
    ~Done() {
      std::lock_guard lock(loop.mutex_);
      loop.advancing_ = false;
      loop.advanceLeft_ = Duration::zero();
    }
  } done{*this};
  // Step from timer to timer so that each fires with the clock reading its own time, and what it
  // posts for later (the next period of a repeating timer) is measured from there.
  while (true) {
    drain();
    std::lock_guard lock(mutex_);
    if (advanceLeft_ <= Duration::zero()) return;
    const TimePoint current = nowLocked();
    const bool step = !entries_.empty() && entries_.front().when <= current + advanceLeft_;
    const Duration move =
        step ? std::max(Duration::zero(), entries_.front().when - current) : advanceLeft_;
    if (manual_)
      manualNow_ += move;
    else
      offset_ += move;
    advanceLeft_ -= move;
  }
}

void RunLoop::bindToCurrentThread() {
  owner_.store(std::this_thread::get_id(), std::memory_order_release);
}

bool RunLoop::isMainThread() const {
  return owner_.load(std::memory_order_acquire) == std::this_thread::get_id();
}

bool RunLoop::isBound() const {
  return owner_.load(std::memory_order_acquire) != std::thread::id{};
}

void RunLoop::reset() {
  std::vector<Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
    stopped_ = false;
    offset_ = Duration::zero();
  }
  // Let go without the lock: a task may own what posts to this loop as it goes (the browser,
  // whose destructor joins a reader that posts here).
  dropped.clear();
}

std::size_t RunLoop::pendingCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

struct dispatch_queue_s {};

dispatch_queue_t dispatch_get_main_queue() {
  static dispatch_queue_s mainQueue;
  return &mainQueue;
}

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t deltaNanoseconds) {
  std::int64_t base = when == DISPATCH_TIME_NOW
                          ? std::chrono::duration_cast<std::chrono::nanoseconds>(
                                RunLoop::main().now().time_since_epoch())
                                .count()
                          : static_cast<std::int64_t>(when);
  std::int64_t result = base + deltaNanoseconds;
  return result <= 0 ? 1 : static_cast<dispatch_time_t>(result);
}

void dispatch_after(dispatch_time_t when, dispatch_queue_t, std::function<void()> block) {
  RunLoop::TimePoint at{std::chrono::duration_cast<RunLoop::Duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(when)))};
  RunLoop::main().postAt(at, std::move(block));
}

void dispatch_async(dispatch_queue_t, std::function<void()> block) {
  RunLoop::main().post(std::move(block));
}
