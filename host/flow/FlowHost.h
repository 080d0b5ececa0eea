#pragma once
// One device for a flow: the host program started as a child with its JSON console on a pipe,
// its own device folder (and so its own browser profile). Every line it prints is kept with the
// moment it arrived, for the steps to wait on and for the failure report. The destructor quits
// it, and kills its whole process group when it does not go.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/Result.h"

class FlowHost {
 public:
  using Clock = std::chrono::steady_clock;
  // A line as read, shared rather than copied: a reply or an event is handed to every step that
  // looks at it, and a report takes all of them.
  using JSON = std::shared_ptr<const nlohmann::json>;
  struct Line {
    Clock::time_point at;
    JSON json;
  };
  using Predicate = std::function<bool(std::size_t index, const nlohmann::json&)>;

  // A line longer than this is not the console's; it is dropped.
  static constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

  // Variables of the runner's environment that the host gets in place of the runner's own.
  using Environment = std::vector<std::pair<std::string, std::string>>;

  static Result<std::unique_ptr<FlowHost>> start(const std::filesystem::path& executable,
                                                 const std::vector<std::string>& args,
                                                 const std::filesystem::path& errorFile,
                                                 const Environment& environment = {});
  ~FlowHost();
  FlowHost(const FlowHost&) = delete;
  FlowHost& operator=(const FlowHost&) = delete;

  void send(const nlohmann::json& command);
  // The index of the first line at or after `from` that the predicate accepts, waiting until
  // the deadline (or the end of the output).
  std::optional<std::size_t> waitFor(const Predicate& predicate, Clock::time_point deadline,
                                     std::size_t from = 0);
  // Sends a command and waits for its reply (or an error event); null when none came in time.
  JSON command(const nlohmann::json& command, std::chrono::milliseconds timeout);
  std::vector<Line> lines() const;
  JSON line(std::size_t index) const;
  std::size_t lineCount() const;
  bool ended() const;
  // Quits, waiting up to `timeout`, then kills; the exit status.
  std::optional<int> quit(std::chrono::milliseconds timeout);
  // The end of what it wrote on standard error (start-up errors).
  std::string errorTail() const;

 private:
  FlowHost() = default;
  void readLoop();
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::filesystem::path errorFile_;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
  bool ended_ = false;
  std::thread reader_;
};
