#include "platform/foundation/CoalescingSaver.h"

#include <exception>

#include "platform/foundation/NSLog.h"

CoalescingSaver::CoalescingSaver(std::string name, Save save, std::chrono::milliseconds delay)
    : name_(std::move(name)), save_(std::move(save)), delay_(delay), thread_([this] { run(); }) {}

CoalescingSaver::~CoalescingSaver() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CoalescingSaver::changed() {
  {
    std::lock_guard lock(mutex_);
    if (changes_ == taken_) waitingSince_ = std::chrono::steady_clock::now();
    ++changes_;
  }
  wake_.notify_all();
}

bool CoalescingSaver::flush(std::chrono::milliseconds timeout) {
  // The saver's own thread would wait here for itself.
  if (std::this_thread::get_id() == thread_.get_id()) return false;
  std::unique_lock lock(mutex_);
  const std::uint64_t target = changes_;
  if (done_ >= target) return lastOk_;
  if (flushWanted_ < target) flushWanted_ = target;
  wake_.notify_all();
  if (!handled_.wait_for(lock, timeout, [&] { return done_ >= target; })) return false;
  return lastOk_;
}

std::uint64_t CoalescingSaver::saveCount() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

void CoalescingSaver::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return stopping_ || changes_ > taken_; });
    if (changes_ == taken_) return;  // stopping, with everything handed to `save`
    // Gathers the changes of the delay, unless someone waits for them or the saver is going.
    wake_.wait_until(lock, waitingSince_ + delay_,
                     [&] { return stopping_ || flushWanted_ > taken_; });
    const std::uint64_t target = changes_;
    taken_ = target;
    lock.unlock();
    bool ok = false;
    std::string failure;
    try {
      ok = save_();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "an unknown exception";
    }
    if (!failure.empty()) NSLog("%@ could not be saved: %@", name_, failure);
    lock.lock();
    done_ = target;
    lastOk_ = ok;
    ++saves_;
    handled_.notify_all();
  }
}
