/*
 * Checks how NSOperationQueue runs blocks: how many at once, what happens when the queue is
 * destroyed, and how the main queue differs. Worker blocks are held at a Gate, so a test can look
 * at the queue while they are known to be running. Main-queue blocks instead wait until the test
 * drains the main run loop on its own thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/foundation/NSOperationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "support/DeviceSandbox.h"

namespace {

// Holds blocks until opened, so a test can see how many run at once.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    // The condition copes with stray wakeups and lets blocks that arrive after opening pass
    // straight through; the gate never closes again.
    changed_.wait(lock, [&] { return open_; });
    --waiting_;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool waitForWaiting(int count) {
    std::unique_lock lock(mutex_);
    // The time limit turns a queue that starts too few blocks into a failed assertion instead of a
    // hang.
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= count; });
  }
  int waiting() {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST(NSOperationQueueTest, RunsAtMostTheBoundAtOnce) {
  for (int bound : {1, 3}) {
    SCOPED_TRACE(bound);
    NSOperationQueue queue(bound);
    Gate gate;
    std::atomic<int> running{0}, peak{0}, finished{0};
    for (int i = 0; i < 8; ++i) {
      queue.addOperationWithBlock([&] {
        int now = ++running;
        // Raises peak to now unless another thread has stored a higher value; a failed exchange
        // reloads seen, so the test repeats with the fresh value.
        for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
        }
        gate.pass();
        --running;
        ++finished;
      });
    }
    ASSERT_TRUE(gate.waitForWaiting(bound));
    // Blocks that are running count as well as those still pending.
    EXPECT_EQ(queue.operationCount(), 8u);
    gate.open();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(finished.load(), 8);
    // The gate held exactly this many at once, so equality proves both that the bound is reached
    // and that it is not passed.
    EXPECT_EQ(peak.load(), bound);
    EXPECT_EQ(queue.operationCount(), 0u);
  }
}

TEST(NSOperationQueueTest, DestructionWaitsForRunningAndDropsPending) {
  Gate gate;
  std::atomic<int> started{0}, finished{0};
  auto queue = std::make_unique<NSOperationQueue>(2);
  for (int i = 0; i < 6; ++i) {
    queue->addOperationWithBlock([&] {
      ++started;
      gate.pass();
      ++finished;
    });
  }
  ASSERT_TRUE(gate.waitForWaiting(2));
  std::thread opener([&] {
    // Opening only after the destructor has begun shows that it waits for running blocks.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.open();
  });
  queue.reset();
  opener.join();
  // Two blocks were inside the gate; the four pending ones must never start.
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(finished.load(), 2);
}

TEST(NSOperationQueueTest, QueueMayBeReleasedByItsOwnBlock) {
  auto queue = std::make_shared<NSOperationQueue>(1);
  std::promise<NSOperationQueue*> current;
  auto seen = current.get_future();
  Gate gate;
  // The captured shared pointer keeps the queue alive from within its own block.
  queue->addOperationWithBlock([queue, &current, &gate]() mutable {
    current.set_value(NSOperationQueue::currentQueue());
    gate.pass();
  });
  NSOperationQueue* raw = queue.get();
  std::weak_ptr<NSOperationQueue> watch = queue;
  // get waits until the block has begun, so the reset below cannot come before it.
  EXPECT_EQ(seen.get(), raw);
  queue.reset();  // the running block now holds the last reference
  gate.open();
  // The last release happens on the worker's side, so the test polls, for about two seconds at
  // most.
  for (int i = 0; i < 1000 && !watch.expired(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(watch.expired());
}

TEST(NSOperationQueueTest, MainQueuePostsToTheMainRunLoop) {
  DeviceSandbox sandbox;
  auto main = NSOperationQueue::mainQueue();
  EXPECT_TRUE(main->isMain());
  std::thread::id ranOn;
  std::thread poster(
      [&] { main->addOperationWithBlock([&] { ranOn = std::this_thread::get_id(); }); });
  poster.join();
  // A default thread id means the block has not run: posting from another thread merely queues it.
  EXPECT_EQ(ranOn, std::thread::id{});
  EXPECT_EQ(main->operationCount(), 1u);
  RunLoop::main().drain();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(main->operationCount(), 0u);
}

TEST(NSOperationQueueTest, ABlockThatThrowsEndsAsFinishedAndTheQueueGoesOn) {
  DeviceSandbox sandbox;
  for (auto queue : {std::make_shared<NSOperationQueue>(1), NSOperationQueue::mainQueue()}) {
    std::atomic<int> ran{0};
    queue->addOperationWithBlock([] { throw std::runtime_error("bad block"); });
    queue->addOperationWithBlock([&] { ++ran; });
    // The main queue's blocks need the loop to run them, so draining has to come before the wait.
    if (queue->isMain()) RunLoop::main().drain();
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(queue->operationCount(), 0u);
  }
}

}  // namespace
