#pragma once
// `corvel --flow FILE...`: reads every flow first (an invalid one stops everything, exit 2), then
// runs them, up to `jobs` at once, each on a fresh device; prints a line a flow as each ends and
// writes the JUnit file (its folder made when missing). Exit 0 when every step of every flow
// held, 1 when one did not, 2 when the JUnit file cannot be written (known before the flows run
// when its folder cannot be made or it names a folder; after, when the write itself fails).
#include <filesystem>
#include <string>
#include <vector>

struct FlowCommandOptions {
  std::vector<std::filesystem::path> flows;
  std::filesystem::path bundle;
  std::filesystem::path chromium;
  std::filesystem::path junit;  // empty: none
  int jobs = 1;
};

namespace FlowCommand {
constexpr int kMaxJobs = 64;
int run(const FlowCommandOptions& options);
}  // namespace FlowCommand
