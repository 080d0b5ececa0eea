/*
 * Runs a helper program in its own process group and collects its output in a temporary file. The
 * constructor forks and executes, output() rereads the file from its start, and stop() ends the
 * group and reaps the child. A pid_ of -1 means there is no child left to signal or wait for.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

ChildProcess::ChildProcess(std::vector<std::string> argv,
                           std::map<std::string, std::optional<std::string>> environment,
                           std::optional<int> passFd) {
  if (argv.empty()) throw std::invalid_argument("ChildProcess: no program");
  char name[] = "/tmp/corvel-child-XXXXXX";
  int out = mkstemp(name);
  if (out < 0) throw std::runtime_error("ChildProcess: no output file");
  outputFile_ = name;
  pid_ = fork();
  if (pid_ < 0) {
    close(out);
    throw std::runtime_error("ChildProcess: fork failed");
  }
  if (pid_ == 0) {
    // Parent and child both set the group, so it exists whichever runs first.
    setpgid(0, 0);
    for (const auto& [key, value] : environment) {
      if (value)
        setenv(key.c_str(), value->c_str(), 1);
      else
        unsetenv(key.c_str());
    }
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out, 1);
    dup2(out, 2);
    // Inherited descriptors are closed except passFd, which keeps its number, so the program can
    // be told that number in its arguments.
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != (passFd ? *passFd : -1)) close(fd);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; _exit skips the exit handlers and buffered output copied
    // from the test process.
    _exit(127);
  }
  close(out);
  setpgid(pid_, pid_);
}

ChildProcess::~ChildProcess() {
  stop();
  std::error_code ignored;
  std::filesystem::remove(outputFile_, ignored);
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // A child found to have ended is reaped here, so its id must not be used again.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

std::string ChildProcess::output() const {
  std::ifstream in(outputFile_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Whatever the program left in its group goes too.
  kill(-pid_, SIGKILL);
  pid_ = -1;
}

std::string readLineFrom(int fd, int timeoutMs) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 50 ms so the deadline is checked between them.
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  // Without a newline, the text counts only if it holds a colon, as in "unix:path=/tmp/bus".
  return line.find(':') != std::string::npos ? line : std::string();
}
