// Linked into every test program: a test program ends what its tests started and did not end,
// and fails when there was any, naming each process. The mark is set before main, so that
// everything a test starts carries it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "leftovers/ProcessLedger.h"

namespace {

std::string ownerEntry() {
  return "CORVEL_TEST_OWNER=" + std::to_string(::getpid());
}

class NothingLeftBehind : public ::testing::Environment {
 public:
  void TearDown() override {
    // A host told to quit may still be taking its browser down: a few seconds of grace, which a
    // program that ended everything never waits.
    const auto left = process_ledger::endLeftovers(ownerEntry(), std::chrono::seconds(5));
    EXPECT_TRUE(left.empty()) << "processes started by this test program were still running "
                                 "after its tests (now ended):\n"
                              << process_ledger::describe(left);
  }
};

const bool registered = [] {
  ::setenv("CORVEL_TEST_OWNER", std::to_string(::getpid()).c_str(), 1);
  ::testing::AddGlobalTestEnvironment(new NothingLeftBehind);  // gtest owns it
  return true;
}();

}  // namespace
