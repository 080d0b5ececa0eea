#pragma once
// What running one flow came to: passed, or the step that failed and what surrounded it.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct FlowFailure {
  int line = 0;                      // the step's line in the flow file (0: before any step)
  std::string step;                  // the step as written
  std::string expected;              // what the step waited for
  std::string got;                   // what came instead
  std::vector<std::string> events;   // the console's events of the last 10 s, oldest first
  std::vector<std::string> log;      // the system log around the failure
  std::filesystem::path screenshot;  // the phone's screen then (empty: none could be taken)
};

struct FlowResult {
  std::string name;
  std::filesystem::path file;
  std::size_t stepsRun = 0;
  std::chrono::milliseconds duration{0};       // from the device's start to its end
  std::chrono::microseconds stepsDuration{0};  // the steps alone
  std::optional<FlowFailure> failure;
  bool passed() const { return !failure; }
};
