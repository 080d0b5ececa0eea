#pragma once
// A desktop of its own for tests that need one: an Xvfb server on a free display, optionally a
// window manager (openbox) on it and a private session bus. Nothing here touches the machine's
// own desktop: the addresses are handed only to what the test starts (environment() and run()).
// Each process runs in its own process group; the destructor kills every group and reaps it.
//
// Construct it on the test's thread; the accessors are const and may be read from any thread.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class VirtualDisplay {
 public:
  struct Options {
    bool windowManager = false;
    bool sessionBus = false;
    int width = 1280, height = 1024;
  };
  // What run() answers: the exit status (none when it was killed at the deadline) and the output.
  struct Result {
    std::optional<int> status;
    std::string out, err;
    bool ok() const { return status && *status == 0; }
  };

  explicit VirtualDisplay(Options options);
  VirtualDisplay() : VirtualDisplay(Options{}) {}
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // Whether everything asked for is up; otherwise why not (for a GTEST_SKIP or a failure).
  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // ":N".
  const std::string& display() const { return display_; }
  // The X server's process (-1 when it did not start).
  pid_t serverPid() const { return processes_.empty() ? -1 : processes_.front(); }
  // Empty without a session bus.
  const std::string& sessionBusAddress() const { return busAddress_; }
  // This process's environment with DISPLAY (and DBUS_SESSION_BUS_ADDRESS) replaced, as
  // "NAME=value" entries, plus `extra` (which replace entries of the same name).
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const;

  // Runs a command (found on PATH) in this display's environment plus `extra`, in its own
  // process group, and waits for it; past the deadline the group is killed.
  Result run(const std::vector<std::string>& command, const std::vector<std::string>& extra = {},
             std::chrono::milliseconds deadline = std::chrono::seconds(20)) const;
  // Runs a command that stays (say, a second client window) and returns its pid; it is killed
  // with the display unless stopped before with stop().
  pid_t spawn(const std::vector<std::string>& command, const std::vector<std::string>& extra = {});
  void stop(pid_t pid);

 private:
  bool startServer(const Options& options);
  bool startWindowManager();
  bool startSessionBus();
  std::string error_;
  std::string display_;
  std::string busAddress_;
  std::vector<pid_t> processes_;  // group leaders, in start order
};

// Starts `argv` in a new process group with `env`, its standard output to `outFd` and its
// standard error to `errFd` (-1: /dev/null). Answers the pid, or -1.
pid_t spawnInGroup(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   int outFd, int errFd);
