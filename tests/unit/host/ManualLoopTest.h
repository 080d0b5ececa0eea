#pragma once
// A test on the main run loop with a clock that stands still, bound to the test's thread; the
// loop is emptied before and after.
#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"

class ManualLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop.reset();
    loop.bindToCurrentThread();
    loop.setManualClock(true);
  }
  void TearDown() override {
    loop.reset();
    loop.setManualClock(false);
  }
  RunLoop& loop = RunLoop::main();
};
