#pragma once
// A queue of blocks run on worker threads of its own (at most maxConcurrentOperationCount at
// once); mainQueue() runs them on the main run loop. Destroying a queue waits for what runs and
// drops what has not started. A queue may be destroyed from one of its own blocks (the last
// reference let go there): that block's thread then finishes on its own.
#include <functional>
#include <memory>

#include "platform/foundation/NSObject.h"

class NSOperationQueue : public NSObject {
 public:
  explicit NSOperationQueue(int maxConcurrentOperationCount = 2);
  ~NSOperationQueue() override;
  NSOperationQueue(const NSOperationQueue&) = delete;
  NSOperationQueue& operator=(const NSOperationQueue&) = delete;
  static Ref<NSOperationQueue> mainQueue();
  // The queue whose block is running on this thread; none elsewhere (and on the main queue).
  static NSOperationQueue* currentQueue();

  void addOperationWithBlock(std::function<void()> block);
  // Blocks until nothing is pending or running. On the main queue, from the main thread, it runs
  // the main run loop meanwhile.
  void waitUntilAllOperationsAreFinished();
  int maxConcurrentOperationCount() const { return max_; }
  bool isMain() const { return isMain_; }
  std::size_t operationCount() const;

 private:
  struct MainTag {};
  explicit NSOperationQueue(MainTag);
  struct State;
  int max_;
  bool isMain_ = false;
  // Shared with the workers, so that a worker outlives a queue destroyed on its own thread.
  std::shared_ptr<State> state_;
};
