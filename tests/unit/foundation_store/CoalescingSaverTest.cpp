#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/foundation/CoalescingSaver.h"
#include "platform/foundation/NSLog.h"
#include "support/Deadlines.h"

namespace coalescing_saver_test {

using namespace std::chrono_literals;

// Long enough that nothing is written by the delay while a test runs: what is written then is
// written by flush() or by the saver's end.
constexpr auto kNever = std::chrono::hours(1);

// What the saver writes: the value it reads when it writes, as a file would hold it. A gate can
// hold a write inside `save`, so that a test knows what came while one was under way.
struct Store {
  std::atomic<long> value{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<long> written;
  bool holding = false, inside = false;
  int failures = 0;  // the next calls of `save` that fail this way
  bool throwing = false;

  bool save() {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return !holding; });
    inside = false;
    if (failures > 0) {
      --failures;
      if (throwing) throw std::runtime_error("the disk is gone");
      return false;
    }
    written.push_back(value.load());
    changed.notify_all();
    return true;
  }
  void set(CoalescingSaver& saver, long v) {
    value.store(v);
    saver.changed();
  }
  std::vector<long> writes() {
    std::lock_guard lock(mutex);
    return written;
  }
  bool waitFor(const std::function<bool()>& what) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kLoadedMachineWait, what);
  }
};

CoalescingSaver::Save saving(Store& store) {
  return [&store] { return store.save(); };
}

TEST(CoalescingSaverTest, ABurstOfChangesIsWrittenOnceWithItsLastValue) {
  Store store;
  CoalescingSaver saver("the test's file", saving(store), kNever);
  for (long v = 1; v <= 20000; ++v) store.set(saver, v);
  EXPECT_TRUE(store.writes().empty()) << "written before its delay";
  EXPECT_TRUE(saver.flush(kLoadedMachineWait));
  EXPECT_EQ(store.writes(), std::vector<long>{20000});
  // Nothing changed since: a flush has nothing to write.
  EXPECT_TRUE(saver.flush(kLoadedMachineWait));
  EXPECT_EQ(saver.saveCount(), 1u);
}

// Changes that come while a write is under way are gathered into the one write after it, which
// holds the last of them.
TEST(CoalescingSaverTest, ChangesDuringAWriteAreGatheredIntoTheNextOne) {
  Store store;
  store.holding = true;
  CoalescingSaver saver("the test's file", saving(store), 0ms);
  store.set(saver, 1);
  ASSERT_TRUE(store.waitFor([&] { return store.inside; }));
  for (long v = 2; v <= 20000; ++v) store.set(saver, v);
  {
    std::lock_guard lock(store.mutex);
    store.holding = false;
  }
  store.changed.notify_all();
  EXPECT_TRUE(saver.flush(kLoadedMachineWait));
  // The held write read the value once let go; the next one is the burst's last.
  const auto writes = store.writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes.back(), 20000);
  EXPECT_EQ(saver.saveCount(), 2u);
}

// Nobody flushes: the change is written by itself once its delay has passed, and never before.
TEST(CoalescingSaverTest, AChangeIsWrittenByItselfAfterTheDelay) {
  constexpr auto kDelay = 30ms;
  Store store;
  CoalescingSaver saver("the test's file", saving(store), kDelay);
  const auto changed = std::chrono::steady_clock::now();
  store.set(saver, 7);
  ASSERT_TRUE(store.waitFor([&] { return !store.written.empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - changed, kDelay);
  EXPECT_EQ(store.writes(), std::vector<long>{7});
}

TEST(CoalescingSaverTest, WhatChangedIsWrittenBeforeTheSaverGoesAndNothingElse) {
  Store store;
  { CoalescingSaver unchanged("the test's file", saving(store), kNever); }
  EXPECT_TRUE(store.writes().empty());
  {
    CoalescingSaver saver("the test's file", saving(store), kNever);
    store.set(saver, 3);
    store.set(saver, 4);
  }
  EXPECT_EQ(store.writes(), std::vector<long>{4});
}

// A write that fails or throws is told to whoever flushes, logged by the saver when it threw, and
// the thread goes on: the next change is written again.
TEST(CoalescingSaverTest, AFailedWriteIsReportedAndTheNextChangeWritesAgain) {
  for (const bool throwing : {false, true}) {
    SCOPED_TRACE(throwing ? "throws" : "fails");
    Store store;
    store.failures = 1;
    store.throwing = throwing;
    ns::LogCapture log;
    CoalescingSaver saver("the test's file", saving(store), kNever);
    store.set(saver, 1);
    EXPECT_FALSE(saver.flush(kLoadedMachineWait));
    // Still not on disk: the flush after it says so too.
    EXPECT_FALSE(saver.flush(kLoadedMachineWait));
    EXPECT_EQ(log.contains("the test's file could not be saved: the disk is gone"), throwing);
    store.set(saver, 2);
    EXPECT_TRUE(saver.flush(kLoadedMachineWait));
    EXPECT_EQ(store.writes(), std::vector<long>{2});
  }
}

// `save` runs with no lock of the saver held: it may change what it saves and read the saver.
TEST(CoalescingSaverTest, SaveMayCallBackIntoTheSaver) {
  Store store;
  std::unique_ptr<CoalescingSaver> saver;
  std::atomic<int> calls{0};
  saver = std::make_unique<CoalescingSaver>(
      "the test's file",
      [&] {
        if (calls++ == 0) {
          store.value = 2;
          saver->changed();
          EXPECT_FALSE(saver->flush(kLoadedMachineWait)) << "a flush from inside waited on itself";
        }
        return store.save();
      },
      0ms);
  store.set(*saver, 1);
  ASSERT_TRUE(store.waitFor([&] { return store.written.size() == 2; }));
  EXPECT_EQ(store.writes().back(), 2);
  EXPECT_EQ(saver->saveCount(), 2u);
}

// Each thread's flush returns once what it set is written: the store then holds that value or a
// later one, never an older one.
TEST(CoalescingSaverTest, AFlushWaitsForWhatWasChangedBeforeItOnEveryThread) {
  Store store;
  std::atomic<long> next{0};
  CoalescingSaver saver("the test's file", saving(store), 1ms);
  std::vector<std::thread> threads;
  std::atomic<int> stale{0}, failed{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        // The value only grows, so "written at least this far" is "holds this or later".
        const long mine = ++next;
        long seen = store.value.load();
        while (seen < mine && !store.value.compare_exchange_weak(seen, mine)) {
        }
        saver.changed();
        if (!saver.flush(kLoadedMachineWait)) ++failed;
        const auto writes = store.writes();
        if (writes.empty() || writes.back() < mine) ++stale;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(stale.load(), 0);
  EXPECT_EQ(store.writes().back(), 800);
}

}  // namespace coalescing_saver_test
