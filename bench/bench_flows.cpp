// The flow runner: eight flows with --jobs 4 against the slowest of them run alone times 8 / 4
// (devices that interfere, or a runner that serialises, show as a ratio above 1); and a step's
// cost against the bare console command it sends (the runner's own overhead).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "bench/BenchCommon.h"
#include "support/HostProcess.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kSource = CORVEL_SOURCE_DIR;

double runFlows(const std::vector<fs::path>& flows, int jobs, bool* passed) {
  std::string command = std::string(CORVEL_BINARY) + " --bundle " + (kSource / "app").string() +
                        " --jobs " + std::to_string(jobs);
  for (const auto& f : flows) command += " --flow " + f.string();
  command += " >/dev/null 2>&1";
  auto start = Clock::now();
  int status = std::system(command.c_str());
  *passed = status == 0;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The time the runner reports for a flow's steps alone ("N steps held in S s; ...").
double stepsSeconds(const fs::path& flow, bool* passed) {
  std::string command = std::string(CORVEL_BINARY) + " --bundle " + (kSource / "app").string() +
                        " --flow " + flow.string() + " 2>/dev/null";
  FILE* out = ::popen(command.c_str(), "r");
  double seconds = 0;
  *passed = false;
  if (!out) return 0;
  char line[512];
  while (std::fgets(line, sizeof line, out)) {
    const char* held = std::strstr(line, " held in ");
    if (std::strncmp(line, "PASS ", 5) == 0 && held) {
      seconds = std::strtod(held + 9, nullptr);
      *passed = true;
    }
  }
  *passed = ::pclose(out) == 0 && *passed;
  return seconds;
}

fs::path write(const fs::path& file, const std::string& text) {
  std::ofstream(file) << text;
  return file;
}

}  // namespace

int main() {
  std::string pattern = "/tmp/bench-flows-XXXXXX";
  const fs::path root = ::mkdtemp(pattern.data());
  // The store lookup answers nowhere: no flow here waits on it.
  ::setenv("CORVEL_SETTING_StoreLookupURL", "http://127.0.0.1:9/lookup", 1);
  bool ok = true;         // every ratio met its goal
  bool allPassed = true;  // every flow ran green (a figure of failed flows means nothing)

  // Eight flows: the shipped ones that need no server, then again from the start.
  const char* names[] = {"notifications", "badge",      "share",
                         "composer",      "print-show", "launch-from-notification",
                         "notifications", "composer"};
  std::vector<fs::path> flows;
  for (int i = 0; i < 8; ++i) {
    auto copy = root / (std::to_string(i) + "-" + names[i] + ".yaml");
    fs::copy_file(kSource / "app" / "flows" / (std::string(names[i]) + ".yaml"), copy);
    flows.push_back(copy);
  }
  double slowest = 0;
  for (const auto& f : flows) {
    bool passed = false;
    slowest = std::max(slowest, runFlows({f}, 1, &passed));
    allPassed = allPassed && passed;
  }
  bool passed = false;
  double together = runFlows(flows, 4, &passed);
  allPassed = allPassed && passed;
  double ratio = together / (slowest * 8 / 4);
  std::printf("8 flows --jobs 4: %.1f s; slowest alone %.1f s (x 8 / 4 = %.1f s)\n", together,
              slowest, slowest * 2);
  ok =
      report("8 flows with --jobs 4 / (slowest alone x 8 / 4)", ratio, "x", ratio < 1.5, "< 1.5") &&
      ok;

  // A step's cost: the time the runner gives its steps alone (without the device's start, whose
  // variance would swamp them) over flows of memory warnings, a step each, against the same
  // commands sent bare over the console and answered. Both leave out their first steps, which
  // meet the page still loading: the longer flow's time less the shorter one's, and the bare
  // commands timed after as many sent untimed.
  constexpr int kWarmSteps = 2000, kTimedSteps = 8000;
  auto memoryWarnings = [&](int steps) {
    std::string text;
    for (int i = 0; i < steps; ++i) text += "- memoryWarning\n";
    return write(root / ("warnings-" + std::to_string(steps) + ".yaml"), text);
  };
  const double fewTime = stepsSeconds(memoryWarnings(kWarmSteps), &passed);
  allPassed = allPassed && passed;
  const double manyTime = stepsSeconds(memoryWarnings(kWarmSteps + kTimedSteps), &passed);
  allPassed = allPassed && passed;
  const double perStep = (manyTime - fewTime) / kTimedSteps;

  double perCommand = 0;
  {
    HostProcess host(CORVEL_BINARY, HostProcess::consoleArguments(kSource / "app", root / "bare"));
    host.waitFor([](const nlohmann::json& j) { return j.value("event", "") == "ready"; });
    for (int i = 0; i < kWarmSteps; ++i) host.command({{"cmd", "memory-warning"}});
    auto start = Clock::now();
    for (int i = 0; i < kTimedSteps; ++i) host.command({{"cmd", "memory-warning"}});
    perCommand = std::chrono::duration<double>(Clock::now() - start).count() / kTimedSteps;
  }
  std::printf("a memoryWarning step: %.2f ms; the bare memory-warning command: %.2f ms\n",
              perStep * 1000, perCommand * 1000);
  double overhead = perStep / perCommand;
  ok = report("a step / the bare console command it sends", overhead, "x", overhead <= 1.1,
              "<= 1.1") &&
       ok;
  std::error_code ec;
  fs::remove_all(root, ec);
  if (!allPassed) std::printf("bench_flows: a flow failed; the figures above mean nothing\n");
  (void)ok;
  return allPassed ? 0 : 1;
}
