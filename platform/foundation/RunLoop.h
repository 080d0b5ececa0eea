#pragma once
// The main run loop: one task queue with timers, run by the main thread. Any thread may post;
// tasks run one at a time on the thread that runs the loop. Tests drive it with drain() and a
// manual clock that only moves when advanced, so timers fire without sleeping. On the real clock
// advance() moves the device's time ahead of it by an offset that only grows: timers, dispatch
// times and NSDate's "now" all read the moved time.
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

  // Runs tasks until stop() is called (the process's main loop). What is still due then stays
  // queued: the loop ends after the task that stopped it.
  void run();
  void stop();
  // Runs every task that is due now, including ones that those tasks post for now; no waiting.
  std::size_t drain();
  // Runs tasks as they fall due until pred() holds or the real-time timeout passes.
  bool runUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

  // A clock that stands still until advance() moves it.
  void setManualClock(bool manual);
  // Moves the clock (manual) or the device's time (real) forward by `by` and runs what falls due
  // on the way, in order, each timer with the clock reading its own time, so that a repeating
  // timer fires once per period passed. Loop thread only. Called again from a task that this
  // runs, it only moves the target further: the advance under way goes on to it.
  void advance(Duration by);
  // How far advance() has moved the real clock's device time so far.
  Duration offset() const;
  // How much further the advance under way is still to go (zero when none is): a timer that
  // fires inside it can tell which of its later times the clock is about to pass as well.
  Duration advanceRemaining() const;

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
  // Runs what is due; with untilStopped, no task after one that called stop().
  std::size_t runDue(bool untilStopped);
  bool isStopped() const;
  TimePoint nowLocked() const { return manual_ ? manualNow_ : Clock::now() + offset_; }
  // When the real clock reaches the device time `when` (the loop's waits are on the real clock).
  TimePoint realTimeOf(TimePoint when) const { return manual_ ? when : when - offset_; }

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> entries_;  // a heap ordered by (when, sequence)
  std::uint64_t sequence_ = 0;
  bool stopped_ = false;
  bool manual_ = false;
  TimePoint manualNow_{};
  Duration offset_{};       // the real clock's device time minus the real time
  bool advancing_ = false;  // an advance() is under way
  Duration advanceLeft_{};  // how much further it is to go (grows when advanced again)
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
