#include "host/phone/ConsoleOutbox.h"

void ConsoleOutbox::queue(std::shared_ptr<const Sink> sink,
                          std::shared_ptr<const std::string> line) {
  std::lock_guard lock(mutex_);
  waiting_.push_back({std::move(sink), std::move(line)});
}

void ConsoleOutbox::drain() {
  std::unique_lock lock(mutex_);
  if (draining_) return;
  draining_ = true;
  while (!waiting_.empty()) {
    Delivery next = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    try {
      (*next.sink)(*next.line);
    } catch (...) {
      // Not logged: the log line would come back here, to the same sink, without end.
    }
    // The sink's last reference may go here (a panel removed meanwhile): still without the lock.
    next = {};
    lock.lock();
  }
  draining_ = false;
}
