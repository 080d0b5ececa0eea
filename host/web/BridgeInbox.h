#pragma once
// The page's bridge calls on their way from the browser's reader thread to the main run loop.
// A page can send calls far faster than the app handles them (a loop of 100,000 shell.exec), so
// they wait here rather than as one task each on the loop, and the loop takes them in slices: at
// most `sliceCalls` calls or `sliceTime`, then the slice posts the next one behind whatever came
// meanwhile (a console command, a signal's terminate, a timer). The loop is never more than one
// slice away from its other work, and a stop of the loop ends it between two slices, leaving
// what the page sent after unhandled (as a phone drops an app's work when it kills the app).
//
// What waits is bounded in bytes: past `maxWaitingBytes` a call is dropped and counted; the
// first drop of a burst is logged at once, the count once the burst has been worked through.
// The handler runs on the main thread, one call at a time, with no lock of the inbox held; what
// it throws is caught and logged, and the slice goes on with the next call.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class BridgeInbox : public std::enable_shared_from_this<BridgeInbox> {
 public:
  struct Limits {
    std::size_t sliceCalls = 512;
    std::chrono::microseconds sliceTime{4000};
    std::size_t maxWaitingBytes = 64u << 20;
  };
  using Handler = std::function<void(const std::string& payload, std::uint64_t document)>;

  static std::shared_ptr<BridgeInbox> make(Handler handler, Limits limits);

  // Any thread; never waits for the main thread.
  void push(std::string payload, std::uint64_t document);
  // Calls waiting, and calls dropped since the inbox was made.
  std::size_t waiting() const;
  std::uint64_t droppedCount() const;

  BridgeInbox(Handler handler, Limits limits);

 private:
  struct Call {
    std::string payload;
    std::uint64_t document = 0;
  };
  // What a waiting call counts against the bound beyond its text.
  static constexpr std::size_t kCallOverhead = 64;

  void post();
  void runSlice();

  const Handler handler_;
  const Limits limits_;
  mutable std::mutex mutex_;  // guards what follows
  std::deque<Call> calls_;
  std::size_t bytes_ = 0;
  bool posted_ = false;               // a slice is on the loop
  std::uint64_t droppedInBurst_ = 0;  // since the inbox last ran empty
  std::uint64_t dropped_ = 0;
};
