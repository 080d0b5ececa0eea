#pragma once
// Runs one flow on a fresh device: a host child with a device folder of its own (so its own
// browser profile), the steps in order, each waiting at most its bound; the first step that does
// not hold ends the flow with a report of what it expected and what the device did meanwhile.
// A flow with store steps gets a store of its own (FlowStore) that its device's version check
// asks: the store steps before any other are the store's record from the device's start.
// One runner, one thread: runners of other flows share nothing with it.
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/flow/Flow.h"
#include "host/flow/FlowHost.h"
#include "host/flow/FlowResult.h"
#include "host/flow/FlowStore.h"

class FlowRunner {
 public:
  struct Options {
    std::filesystem::path executable;  // the host program (this one)
    std::filesystem::path bundle;
    std::filesystem::path chromium;          // empty: the host's default
    std::filesystem::path screenshotFolder;  // where a failure's screenshot goes
  };
  // What a step came to: empty when it held, else what was expected and what came instead.
  struct Outcome {
    bool held = true;
    std::string expected, got;
  };

  FlowRunner(Options options, const Flow& flow);
  ~FlowRunner();
  FlowResult run();

 private:
  using Clock = FlowHost::Clock;
  // How long a command's reply may take: far beyond what any takes, so that only a broken host
  // reaches it.
  static constexpr std::chrono::seconds kReplyTimeout{20};
  using Handler = Outcome (FlowRunner::*)(const FlowStep&);

  // For a flow with store steps, its store, listing what the store steps at the top say;
  // `leading` is the number of those steps, which have then run.
  Outcome openStore(std::size_t& leading);
  Outcome startHost(const std::string& launchNotification);
  Outcome stopHost();
  Outcome waitForPage();
  FlowFailure failureAt(const FlowStep* step, const Outcome& outcome);
  std::optional<std::string> eval(const std::string& script, std::string* error = nullptr);
  // The latest line (of this host) of the event that the predicate accepts, waiting up to
  // `within`; its index.
  std::optional<std::size_t> latest(const std::string& event, std::chrono::milliseconds within,
                                    const std::function<bool(const nlohmann::json&)>& accept);
  Outcome sendAnswer(const nlohmann::json& command, const std::string& what);
  std::string seenOf(const std::string& event);

  Outcome command(const FlowStep&);
  Outcome clock(const FlowStep&);
  Outcome tapOn(const FlowStep&);
  Outcome assertVisible(const FlowStep&);
  Outcome assertNotVisible(const FlowStep&);
  Outcome assertTrue(const FlowStep&);
  Outcome expectEvent(const FlowStep&);
  Outcome expectBadge(const FlowStep&);
  Outcome expectLog(const FlowStep&);
  Outcome expectNone(const FlowStep&);
  Outcome answerAlert(const FlowStep&);
  Outcome tapBanner(const FlowStep&);
  Outcome composer(const FlowStep&);
  Outcome share(const FlowStep&);
  Outcome shareCancel(const FlowStep&);
  Outcome restart(const FlowStep&);
  Outcome wait(const FlowStep&);
  Outcome store(const FlowStep&);
  static Handler handlerFor(FlowStep::Kind kind);

  Options options_;
  const Flow& flow_;
  std::filesystem::path folder_;  // the device and the host's error file
  // The store that the device's lookups reach, for a flow with store steps: it starts before the
  // device and ends with the run.
  std::unique_ptr<FlowStore> store_;
  std::unique_ptr<FlowHost> host_;
  bool pageReady_ = false;
  std::set<std::size_t> used_;        // this host's events that an expectation took
  std::set<std::size_t> answered_;    // this host's presentations that an answer took
  std::vector<FlowHost::Line> past_;  // the lines of hosts before a restart
  std::string lastNotification_;      // the last delivered notification's id
};
