#pragma once
// Runs the host program with its JSON console for end-to-end tests: commands go to its standard
// input, and every line it prints is kept for waitFor(). The destructor quits it, and kills it
// (and its whole process group) if it does not go.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/Deadlines.h"

class HostProcess {
 public:
  using Predicate = std::function<bool(const nlohmann::json&)>;

  HostProcess(const std::filesystem::path& binary, std::vector<std::string> args);
  // The arguments of a run with the JSON console on a bundle and a device folder, then `extra`.
  static std::vector<std::string> consoleArguments(const std::filesystem::path& bundle,
                                                   const std::filesystem::path& device,
                                                   const std::vector<std::string>& extra = {});
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  void send(const nlohmann::json& command);
  void sendLine(const std::string& line);
  // Closes the host's standard input, as a driver that goes away does; nothing is sent after.
  void closeInput();
  // The first line, at or after index `from`, that the predicate accepts.
  std::optional<nlohmann::json> waitFor(const Predicate& predicate,
                                        std::chrono::milliseconds timeout = kLoadedMachineWait,
                                        std::size_t from = 0);
  std::optional<nlohmann::json> waitForLog(const std::string& text,
                                           std::chrono::milliseconds timeout = kLoadedMachineWait);
  // Sends a command and waits for its reply.
  std::optional<nlohmann::json> command(const nlohmann::json& command,
                                        std::chrono::milliseconds timeout = kLoadedMachineWait);
  // The value of a script in the page (as the console's eval answers it).
  std::string eval(const std::string& script);
  std::vector<nlohmann::json> lines() const;
  std::size_t lineCount() const;
  // How many lines, at or after index `from`, the predicate accepts (without copying them: a
  // flooded host prints hundreds of thousands).
  std::size_t countLines(const Predicate& predicate, std::size_t from = 0) const;
  // The last line, at or after `from`, that the predicate accepts.
  std::optional<nlohmann::json> lastLine(const Predicate& predicate, std::size_t from = 0) const;
  // Waits for the process to exit; its status, or none on timeout.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }
  std::string standardError() const;

 private:
  void readLoop();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::filesystem::path errFile_;
  std::optional<int> status_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> lines_;
  bool ended_ = false;
  std::thread reader_;
};

// Whether a process with this pid still exists (a zombie counts as gone).
bool processAlive(pid_t pid);
// Processes whose command line mentions `needle` (e.g. a profile folder).
std::vector<pid_t> processesMentioning(const std::string& needle);
// The browser's main process below a host: its child with the debugging pipe and no --type; 0
// when there is none.
pid_t browserProcessOf(pid_t host);
// The children of `parent` that have ended and were not reaped (zombies).
std::size_t endedChildrenOf(pid_t parent);
