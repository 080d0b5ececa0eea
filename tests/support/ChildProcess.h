#pragma once
// A program a test starts beside itself (a bus daemon, an X server, a notification daemon): in a
// process group of its own, with a few variables added to or removed from the test's
// environment, its output in a file. The destructor ends the whole group (SIGTERM, then SIGKILL).
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

class ChildProcess {
 public:
  // `environment`: variables to set; an entry with no value removes the variable.
  ChildProcess(std::vector<std::string> argv,
               std::map<std::string, std::optional<std::string>> environment = {},
               std::optional<int> passFd = std::nullopt);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // What the program wrote to standard output and error so far.
  std::string output() const;
  void stop();

 private:
  pid_t pid_ = -1;
  std::filesystem::path outputFile_;
};

// Reads one line that a child writes to the pipe's read end `fd` (e.g. an address it prints),
// waiting up to `timeoutMs`; empty when none came.
std::string readLineFrom(int fd, int timeoutMs);
