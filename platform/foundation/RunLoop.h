#pragma once
// The main run loop: one task queue with timers, run by the main thread. Any thread may post;
// tasks run one at a time on the thread that runs the loop. Tests drive it with drain() and a
// manual clock that only moves when advanced, so timers fire without sleeping.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class RunLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  using Duration = Clock::duration;
  using Task = std::function<void()>;

  static RunLoop& main();

  void post(Task task);
  void postAt(TimePoint when, Task task);
  void postAfter(Duration delay, Task task);

  TimePoint now() const;

  // Runs tasks until stop() is called (the process's main loop).
  void run();
  void stop();
  // Runs every task that is due now, including ones that those tasks post for now; no waiting.
  std::size_t drain();
  // Runs tasks as they fall due until pred() holds or the real-time timeout passes.
  bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

  // A clock that stands still until advance() moves it; advance() runs what falls due, in order.
  void setManualClock(bool manual);
  void advance(Duration by);

  // The thread that runs the loop; the first drain/run binds it, or bindToCurrentThread().
  void bindToCurrentThread();
  bool isMainThread() const;
  // Whether any thread has been bound yet (before that, no thread is the main one).
  bool isBound() const;
  // Drops every pending task and timer (a fresh start between tests).
  void reset();
  std::size_t pendingCount() const;

 private:
  struct Entry {
    TimePoint when;
    std::uint64_t sequence;
    Task task;
  };
  bool popDue(Task& out);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> entries_;  // a heap ordered by (when, sequence)
  std::uint64_t sequence_ = 0;
  bool stopped_ = false;
  bool manual_ = false;
  TimePoint manualNow_{};
  // Atomic rather than under mutex_: the main-thread check reads it on every checked call.
  std::atomic<std::thread::id> owner_{};
};

// The main dispatch queue, as the app schedules on it.
struct dispatch_queue_s;
using dispatch_queue_t = dispatch_queue_s*;
using dispatch_time_t = std::uint64_t;  // nanoseconds on the run loop's clock
inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr std::int64_t NSEC_PER_SEC = 1'000'000'000;
inline constexpr std::int64_t NSEC_PER_MSEC = 1'000'000;

dispatch_queue_t dispatch_get_main_queue();
dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t deltaNanoseconds);
void dispatch_after(dispatch_time_t when, dispatch_queue_t queue, std::function<void()> block);
void dispatch_async(dispatch_queue_t queue, std::function<void()> block);
