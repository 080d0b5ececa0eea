// Run by CTest after every other test of the suite: ends any process that a test of this build
// folder started and that outlived its test program (a program killed at its timeout cannot end
// its own), and fails naming each one.
#include <cstdio>
#include <string>

#include "leftovers/ProcessLedger.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: leftover_processes BUILD_FOLDER\n");
    return 2;
  }
  const std::string entry = std::string("CORVEL_TEST_SUITE=") + argv[1];
  const auto left = process_ledger::endLeftovers(entry, std::chrono::seconds(5));
  if (left.empty()) {
    std::printf("no process of this suite's tests is left\n");
    return 0;
  }
  std::fprintf(stderr, "processes started by this suite's tests outlived them (now ended):\n%s",
               process_ledger::describe(left).c_str());
  return 1;
}
