#pragma once
// A queue of blocks run on worker threads of its own (at most maxConcurrentOperationCount at
// once); mainQueue() runs them on the main run loop. Destroying a queue waits for what runs and
// drops what has not started.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/NSObject.h"

class NSOperationQueue : public NSObject {
 public:
  explicit NSOperationQueue(int maxConcurrentOperationCount = 2);
  ~NSOperationQueue() override;
  static Ref<NSOperationQueue> mainQueue();

  void addOperationWithBlock(std::function<void()> block);
  void waitUntilAllOperationsAreFinished();
  int maxConcurrentOperationCount() const { return max_; }
  bool isMain() const { return isMain_; }

 private:
  struct MainTag {};
  explicit NSOperationQueue(MainTag);
  void worker();
  int max_;
  bool isMain_ = false;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<std::function<void()>> pending_;
  int running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
