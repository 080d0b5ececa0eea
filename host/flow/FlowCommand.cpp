#include "host/flow/FlowCommand.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "host/EngineFactory.h"
#include "host/flow/FlowFile.h"
#include "host/flow/FlowReport.h"
#include "host/flow/FlowRunner.h"
#include "host/flow/JUnitReport.h"

namespace {

std::filesystem::path selfExecutable() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self;
}

// Where a failure's screenshot goes: beside the JUnit file, else the temporary folder.
std::filesystem::path screenshotFolder(const FlowCommandOptions& options) {
  if (!options.junit.empty()) {
    auto folder = std::filesystem::absolute(options.junit).parent_path();
    return folder;
  }
  return std::filesystem::temp_directory_path() / "corvel-flows";
}

// The files named, a folder standing for its own *.yaml files in name order.
std::vector<std::filesystem::path> flowFiles(const std::vector<std::filesystem::path>& named) {
  std::vector<std::filesystem::path> files;
  for (const auto& path : named) {
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
      files.push_back(path);
      continue;
    }
    std::vector<std::filesystem::path> inside;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec))
      if (entry.path().extension() == ".yaml" || entry.path().extension() == ".yml")
        inside.push_back(entry.path());
    std::sort(inside.begin(), inside.end());
    files.insert(files.end(), inside.begin(), inside.end());
  }
  return files;
}

}  // namespace

int FlowCommand::run(const FlowCommandOptions& options) {
  // A child that ended makes writes to it fail instead of ending the runner; and the runner ends
  // on SIGINT and SIGTERM as any command does (its devices follow it: they die with it).
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  std::vector<Flow> flows;
  bool invalid = false;
  for (const auto& file : flowFiles(options.flows)) {
    auto flow = FlowFile::load(file);
    if (!flow) {
      std::fprintf(stderr, "corvel: %s\n", flow.error().c_str());
      invalid = true;
      continue;
    }
    flows.push_back(flow.take());
  }
  if (invalid) return 2;
  if (flows.empty()) {
    std::fprintf(stderr, "corvel: no flow files (*.yaml) in the folders named\n");
    return 2;
  }

  // A report that cannot be written is known before the flows take their minutes: the run
  // would end with nothing for CI to read.
  if (!options.junit.empty()) {
    if (auto why = JUnitReport::prepare(options.junit)) {
      std::fprintf(stderr, "corvel: %s\n", why->c_str());
      return 2;
    }
  }

  FlowRunner::Options runnerOptions;
  runnerOptions.executable = selfExecutable();
  runnerOptions.bundle = std::filesystem::absolute(options.bundle);
  runnerOptions.chromium = options.chromium.empty()
                               ? EngineFactory::windowlessExecutable(EngineKind::Chromium)
                               : options.chromium;
  runnerOptions.screenshotFolder = screenshotFolder(options);

  // Workers take the next flow; the main thread prints each result as it comes, so output
  // never happens under the queue's lock.
  std::vector<FlowResult> results(flows.size());
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable done;
  std::deque<std::size_t> finished;
  auto worker = [&] {
    for (std::size_t i = next++; i < flows.size(); i = next++) {
      FlowResult result;
      try {
        result = FlowRunner(runnerOptions, flows[i]).run();
      } catch (const std::exception& e) {
        result.name = flows[i].name;
        result.file = flows[i].file;
        result.failure = FlowFailure{.expected = "the flow to run", .got = e.what()};
      }
      {
        std::lock_guard lock(mutex);
        results[i] = std::move(result);
        finished.push_back(i);
      }
      done.notify_one();
    }
  };
  int jobs = std::clamp(options.jobs, 1, kMaxJobs);
  jobs = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs), flows.size()));
  std::vector<std::thread> workers;
  for (int j = 0; j < jobs; ++j) workers.emplace_back(worker);
  for (std::size_t printed = 0; printed < flows.size(); ++printed) {
    std::size_t index;
    {
      std::unique_lock lock(mutex);
      done.wait(lock, [&] { return !finished.empty(); });
      index = finished.front();
      finished.pop_front();
    }
    std::fputs(FlowReport::text(results[index]).c_str(), stdout);
    std::fflush(stdout);
  }
  for (auto& w : workers) w.join();
  std::fputs(FlowReport::summary(results).c_str(), stdout);
  bool allPassed =
      std::all_of(results.begin(), results.end(), [](const FlowResult& r) { return r.passed(); });
  // The report asked for and not written is no success, whatever the flows did: CI would read
  // an old file, or none.
  if (!options.junit.empty()) {
    if (auto why = JUnitReport::write(options.junit, results)) {
      std::fprintf(stderr, "corvel: %s\n", why->c_str());
      return 2;
    }
  }
  return allPassed ? 0 : 1;
}
