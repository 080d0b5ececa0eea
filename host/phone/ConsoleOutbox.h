#pragma once
// The console's lines for its sinks (the panels), delivered in the order they were queued and
// never under a lock: the console queues under its own lock, releases it, then drains. One
// drainer at a time delivers everything; a thread that finds one at work (another thread, or its
// own, when a sink logs while it is being called) only queues, and the drainer at work delivers
// that too, after what was queued before it.
//
// Lock order: the console's lock, then this one's. Nothing is called while this one is held.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class ConsoleOutbox {
 public:
  using Sink = std::function<void(const std::string& line)>;

  // Any thread, any lock held (see the order above): never calls out.
  void queue(std::shared_ptr<const Sink> sink, std::shared_ptr<const std::string> line);
  // Any thread, with no lock held: delivers what waits, unless a drainer is at work already. A
  // sink that throws loses its line only.
  void drain();

 private:
  struct Delivery {
    std::shared_ptr<const Sink> sink;
    std::shared_ptr<const std::string> line;
  };
  std::mutex mutex_;  // guards what follows
  std::deque<Delivery> waiting_;
  bool draining_ = false;
};
