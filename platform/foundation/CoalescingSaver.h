#pragma once
// Saves behind the changes, on a thread of its own: a change only marks what it belongs to as
// changed and never waits for the disk, so that a caller that changes it thousands of times a
// second (a page flooding the bridge) pays nothing for the file. The saver writes at most once
// per `delay`: the first change after a write is written `delay` later, with every change made
// meanwhile, so a value set 20,000 times is written a few times and always last as it was last
// set. A change is on disk within `delay` plus the time of two writes (one that was under way
// when it came, and its own), and before flush() returns or the saver is destroyed.
//
// `save` takes what is to be written (it reads the owner's state then, under the owner's locks)
// and writes it, answering whether it did. It runs on the saver's thread only, one call at a
// time, and never with the saver's lock held, so it may log, call changed() or read the saver.
// What it throws is caught and logged there; the change counts as handled (it is retried with
// the next change, as a failed write is). A failed write is not retried by itself: it is logged
// by `save`, and the next change writes everything again.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class CoalescingSaver {
 public:
  using Save = std::function<bool()>;

  // name: what the log lines call what is saved (e.g. "device.json").
  CoalescingSaver(std::string name, Save save, std::chrono::milliseconds delay);
  // Writes what changed and is not written yet, then ends the thread.
  ~CoalescingSaver();
  CoalescingSaver(const CoalescingSaver&) = delete;
  CoalescingSaver& operator=(const CoalescingSaver&) = delete;

  // Any thread: something changed. Takes the saver's lock for a moment; never waits for a write.
  void changed();
  // Any thread but the saver's own: writes at once what changed before the call, and waits
  // until that is handled, at most `timeout`. Answers whether it was written (true when nothing
  // was waiting); false when `save` failed or threw, or the time ran out.
  bool flush(std::chrono::milliseconds timeout);
  // How many times `save` has been called so far.
  std::uint64_t saveCount() const;

 private:
  void run();

  const std::string name_;
  const Save save_;
  const std::chrono::milliseconds delay_;

  mutable std::mutex mutex_;  // guards what follows
  std::condition_variable wake_, handled_;
  std::uint64_t changes_ = 0;  // changes so far
  std::uint64_t taken_ = 0;    // the changes that the last call of `save` began with
  std::uint64_t done_ = 0;     // the changes handled (written, or failed to be)
  bool lastOk_ = true;         // whether the last call of `save` wrote
  // The first change that the next call of `save` will take: the delay runs from there.
  std::chrono::steady_clock::time_point waitingSince_{};
  std::uint64_t flushWanted_ = 0;  // the changes to write without waiting for the delay
  std::uint64_t saves_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the members above are set
};
