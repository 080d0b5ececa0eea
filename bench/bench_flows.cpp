// The flow runner: eight flows with --jobs 2 against the slowest of them run alone times 8 / 2
// (devices that interfere, or a runner that serialises, show as a ratio above 1); a flow's
// processor time, against Chromium's own bare start measured in the same run (a flow that starts
// a browser of its own cannot cost less than that start); and a step's cost against the bare
// console command it sends (the runner's own overhead). The goals are set for a machine of two
// cores: on a larger one the benchmark keeps itself, and so everything it starts, to two of them.
// A missed goal is a printed finding; the exit status is non-zero only when a flow failed, which
// leaves the figures meaningless.
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/BareBrowser.h"
#include "bench/BenchCommon.h"
#include "host/chromium/ChromiumProcess.h"
#include "host/flow/FlowFile.h"
#include "host/flow/FlowHost.h"
#include "host/flow/FlowRunner.h"
#include "support/HostProcess.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const fs::path kSource = CORVEL_SOURCE_DIR;

struct Run {
  double seconds = 0;    // wall
  double processor = 0;  // user + system time of the runner and everything it started
  bool passed = false;
};

double processorSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the flows; on a failure, says which and shows the end of the runner's report.
Run runFlows(const std::vector<fs::path>& flows, int jobs, const fs::path& output) {
  std::string command = std::string(CORVEL_BINARY) + " --bundle " + (kSource / "app").string() +
                        " --jobs " + std::to_string(jobs);
  for (const auto& f : flows) command += " --flow " + f.string();
  command += " >" + output.string() + " 2>&1";
  Run run;
  const double processorBefore = processorSeconds();
  auto start = Clock::now();
  int status = std::system(command.c_str());
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.processor = processorSeconds() - processorBefore;
  run.passed = status == 0;
  if (!run.passed) {
    std::printf("bench_flows: failed (status %d): %s\n", status, command.c_str());
    std::ifstream in(output);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("%s\n", text.substr(text.size() > 3000 ? text.size() - 3000 : 0).c_str());
  }
  return run;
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
  if (!*passed) std::printf("bench_flows: failed: %s\n", command.c_str());
  return seconds;
}

// Keeps this process (and what it starts, which inherits it) to `wanted` of the processors it may
// use; the processors it then has.
int keepToProcessors(int wanted) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  const int available = CPU_COUNT(&allowed);
  if (available <= wanted) return available;
  cpu_set_t kept;
  CPU_ZERO(&kept);
  int count = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && count < wanted; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &kept), ++count;
  return ::sched_setaffinity(0, sizeof kept, &kept) == 0 ? count : available;
}

// The processor time of Chromium's bare start: launched as the flows launch it, its page attached
// and the start page loaded from disk, then closed; the least of a few starts, in seconds.
double bareBrowserStart(const fs::path& root, const fs::path& executable) {
  double least = 1e9;
  for (int i = 0; i < 3; ++i) {
    ChromiumProcess::Options options;
    options.executable = executable;
    options.profileFolder = root / ("bare-start-" + std::to_string(i));
    options.logFile = root / "bare-start.log";
    const double before = processorSeconds();
    {
      bench::BareBrowser bare(options);
      bare.loadFile(kSource / "app" / "www" / "index.html");
    }
    // Helpers the browser left behind came to this process (a subreaper): theirs counts too.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    least = std::min(least, processorSeconds() - before);
  }
  return least;
}

fs::path write(const fs::path& file, const std::string& text) {
  std::ofstream(file) << text;
  return file;
}

}  // namespace

int main() {
  // What the browsers leave behind comes back here to be reaped, so its processor time counts.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const long online = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
  const int cores = keepToProcessors(2);
  std::printf("bench_flows: on %d of this machine's %ld processors\n", cores, online);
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
  constexpr int kJobs = 2;
  double slowest = 0, aloneProcessor = 0;
  for (std::size_t i = 0; i < flows.size(); ++i) {
    Run alone = runFlows({flows[i]}, 1, root / ("alone-" + std::to_string(i) + ".out"));
    slowest = std::max(slowest, alone.seconds);
    aloneProcessor += alone.processor;
    allPassed = allPassed && alone.passed;
  }
  const double bound = slowest * 8 / kJobs;
  Run together = runFlows(flows, kJobs, root / "together.out");
  allPassed = allPassed && together.passed;
  double ratio = together.seconds / bound;
  std::printf("8 flows --jobs %d: %.1f s; slowest alone %.1f s (x 8 / %d = %.1f s)\n", kJobs,
              together.seconds, slowest, kJobs, bound);
  // Devices that share nothing still share the processors: the flows' own processor time spread
  // over every core is as fast as the run can go, whatever the runner does.
  const double floor = together.processor / static_cast<double>(cores) / bound;
  std::printf(
      "the 8 flows used %.1f s of processor time; on %d cores the ratio can be no lower than "
      "%.2f\n",
      together.processor, cores, floor);
  ok = report("8 flows with --jobs 2 / (slowest alone x 8 / 2)", ratio, "x", ratio <= 1.2,
              "<= 1.2x") &&
       ok;

  // A flow's processor time (the runner, its device's host and that host's browser, each flow
  // run alone) against Chromium's own bare start. A runner that starts a browser for every flow
  // paid about 1.8 times that start per flow; half of that is the goal.
  const fs::path windowless = ChromiumProcess::windowlessExecutable();
  const double perFlow = aloneProcessor / static_cast<double>(flows.size());
  const double chromiumStart = bareBrowserStart(root, windowless);
  std::printf(
      "processor time per flow (each alone): %.2f s; Chromium's bare start (launch, its page, "
      "the start page from disk, close): %.2f s\n",
      perFlow, chromiumStart);
  report("processor time per flow", perFlow, "s", true, "measured");
  ok = report("processor time per flow / Chromium's bare start", perFlow / chromiumStart, "x",
              perFlow / chromiumStart <= 0.9, "<= 0.9x") &&
       ok;

  // A step's cost: the time the runner gives its steps alone (without the device's start, whose
  // variance would swamp them) over flows of `state` commands, a step each, against the same
  // commands sent bare over the console to a host on the same browser. `state` is answered by the
  // host alone; a memory warning would also have the browser empty its cache each time, work that
  // piles up behind the replies and varies from run to run more than the runner's own cost. Both
  // sides settle for the same 2 s after the device's start (the page loads meanwhile; the flow's
  // first step is that wait, whose length is exact) and leave out their first commands: the longer
  // flow's time less the shorter one's, and the bare commands timed after as many sent untimed.
  // Each side is the best of a few runs, so that a run the machine disturbed does not decide the
  // figure.
  constexpr int kWarmSteps = 1000, kTimedSteps = 8000, kRuns = 5;
  constexpr std::chrono::seconds kSettle{2};
  auto stateSteps = [&](int steps) {
    std::string text = "- wait: " + std::to_string(kSettle.count()) + "\n";
    for (int i = 0; i < steps; ++i) text += "- {cmd: state}\n";
    return write(root / ("state-" + std::to_string(steps) + ".yaml"), text);
  };
  const fs::path few = stateSteps(kWarmSteps), many = stateSteps(kWarmSteps + kTimedSteps);
  double fewTime = 1e9, manyTime = 1e9, perCommand = 1e9;
  const fs::path& browser = windowless;
  for (int run = 0; run < kRuns; ++run) {
    bool passed = false;
    fewTime = std::min(fewTime, stepsSeconds(few, &passed));
    allPassed = allPassed && passed;
    manyTime = std::min(manyTime, stepsSeconds(many, &passed));
    allPassed = allPassed && passed;

    std::vector<std::string> extra;
    if (!browser.empty()) extra = {"--chromium", browser.string()};
    HostProcess host(CORVEL_BINARY,
                     HostProcess::consoleArguments(kSource / "app",
                                                   root / ("bare-" + std::to_string(run)), extra));
    host.waitFor([](const nlohmann::json& j) { return j.value("event", "") == "ready"; });
    std::this_thread::sleep_for(kSettle);
    for (int i = 0; i < kWarmSteps; ++i) host.command({{"cmd", "state"}});
    auto start = Clock::now();
    for (int i = 0; i < kTimedSteps; ++i) host.command({{"cmd", "state"}});
    perCommand = std::min(
        perCommand, std::chrono::duration<double>(Clock::now() - start).count() / kTimedSteps);
  }
  const double perStep = (manyTime - fewTime) / kTimedSteps;
  std::printf("a {cmd: state} step: %.2f ms; the bare state command: %.2f ms\n", perStep * 1000,
              perCommand * 1000);
  double overhead = perStep / perCommand;
  ok = report("a step / the bare console command it sends", overhead, "x",
              overhead > 0 && overhead <= 1.1, "<= 1.1") &&
       ok;

  // The same step inside one process: the runner's own work on a step against the command sent
  // through the runner's console client, with the runner, the client and the timing all alike.
  // It tells the runner's code from whatever differs between the runner's process and this one.
  double inStep = 1e9, inCommand = 1e9;
  FlowRunner::Options options{CORVEL_BINARY, kSource / "app", browser, root};
  auto loaded = [](const fs::path& file) {
    auto flow = FlowFile::load(file);
    return flow ? flow.take() : Flow{};
  };
  const Flow fewFlow = loaded(few), manyFlow = loaded(many);
  for (int run = 0; run < kRuns; ++run) {
    auto fewResult = FlowRunner(options, fewFlow).run();
    auto manyResult = FlowRunner(options, manyFlow).run();
    allPassed = allPassed && fewResult.passed() && manyResult.passed();
    inStep = std::min(
        inStep,
        std::chrono::duration<double>(manyResult.stepsDuration - fewResult.stepsDuration).count() /
            kTimedSteps);
    std::vector<std::string> args{"--json", "--bundle", (kSource / "app").string(), "--device",
                                  (root / ("client-" + std::to_string(run))).string()};
    if (!browser.empty()) args.insert(args.end(), {"--chromium", browser.string()});
    auto started = FlowHost::start(CORVEL_BINARY, args, root / "client.err");
    if (!started) {
      allPassed = false;
      break;
    }
    auto host = started.take();
    host->waitFor(
        [](std::size_t, const nlohmann::json& j) { return j.value("event", "") == "ready"; },
        Clock::now() + std::chrono::seconds(30));
    std::this_thread::sleep_for(kSettle);
    for (int i = 0; i < kWarmSteps; ++i)
      host->command({{"cmd", "state"}}, std::chrono::seconds(20));
    auto start = Clock::now();
    for (int i = 0; i < kTimedSteps; ++i)
      host->command({{"cmd", "state"}}, std::chrono::seconds(20));
    inCommand = std::min(inCommand,
                         std::chrono::duration<double>(Clock::now() - start).count() / kTimedSteps);
  }
  std::printf(
      "in one process: a step %.2f ms; the command through the runner's client %.2f ms "
      "(%.2f x)\n",
      inStep * 1000, inCommand * 1000, inStep / inCommand);

  std::error_code ec;
  fs::remove_all(root, ec);
  if (!allPassed) std::printf("bench_flows: a flow failed; the figures above mean nothing\n");
  (void)ok;
  return allPassed ? 0 : 1;
}
