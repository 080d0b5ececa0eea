#include "support/VirtualDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/foundation/LineRead.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Without a private bus, children get an address that reaches nothing, so that no test ever
// talks to the machine's own session bus (or autolaunches one).
constexpr const char* kNoBus = "unix:path=/nonexistent/corvel-test-no-session-bus";
constexpr const char* kNoSystemBus = "unix:path=/nonexistent/corvel-test-no-system-bus";

// Reads one line from `fd` until `deadline`; none on end of file or timeout.
std::optional<std::string> readLine(int fd, Clock::time_point deadline) {
  return ns::readLineWithin(fd, deadline);
}

std::string nameOf(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

void killGroup(pid_t pid) {
  ::kill(-pid, SIGTERM);
  // Time to clean up as it ends (Xvfb removes its socket and lock file): a loaded machine may
  // take seconds to run it, and a kill before that leaves them behind.
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      ::kill(-pid, SIGKILL);  // whatever the leader left behind in its group
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

// A program that cannot be executed is not reported as -1, because the fork has already succeeded.
// The child exits with 127 instead: run() shows that as its status, and readLine() meets it as end
// of file on the pipe.
pid_t spawnInGroup(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   int outFd, int errFd) {
  if (argv.empty()) return -1;
  // Everything the child needs is built before fork: only async-signal-safe calls after it.
  std::vector<std::string> args = argv, vars = env;
  // These arrays point into the strings of args and vars, so neither may change between here and
  // the exec.
  std::vector<char*> cargs, cenv;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  for (auto& v : vars) cenv.push_back(v.data());
  cenv.push_back(nullptr);
  // Close-on-exec does not pass to the copies dup2 makes, so the child keeps descriptors 0, 1 and
  // 2 while this one and the callers' close-on-exec pipe ends disappear.
  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(devNull, 0);
    ::dup2(outFd >= 0 ? outFd : devNull, 1);
    ::dup2(errFd >= 0 ? errFd : devNull, 2);
    ::execvpe(cargs[0], cargs.data(), cenv.data());
    ::_exit(127);
  }
  if (pid > 0) ::setpgid(pid, pid);  // also from here, so the group exists before any kill
  if (devNull >= 0) ::close(devNull);
  return pid;
}

// An early return still completes construction, so the destructor runs and kills whatever had been
// started before the failure.
VirtualDisplay::VirtualDisplay(Options options) {
  if (!startServer(options)) return;
  if (options.sessionBus && !startSessionBus()) return;
  if (options.windowManager) startWindowManager();
}

VirtualDisplay::~VirtualDisplay() {
  // The latest first: the window manager and the bus before the server they use.
  for (auto it = processes_.rbegin(); it != processes_.rend(); ++it) killGroup(*it);
}

bool VirtualDisplay::startServer(const Options& options) {
  int fds[2];
  if (::pipe(fds) != 0) {
    error_ = "pipe failed";
    return false;
  }
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  // The write end stays open in the child (no FD_CLOEXEC) under its own number.
  std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  pid_t pid = spawnInGroup({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                            "-screen", "0", screen, "-noreset"},
                           environment(), -1, -1);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    error_ = "cannot start Xvfb";
    return false;
  }
  // Recorded before the wait, so a server that never reports its display is still killed with this
  // object.
  processes_.push_back(pid);
  // Our write end is closed by now, so a server that dies early gives end of file at once instead
  // of using up the 20 seconds.
  auto line = readLine(fds[0], Clock::now() + std::chrono::seconds(20));
  ::close(fds[0]);
  if (!line || line->empty()) {
    error_ = "Xvfb did not report a display (is it installed?)";
    return false;
  }
  // The server picks a free number and writes it as a line: "7" becomes ":7".
  display_ = ":" + *line;
  return true;
}

// Both pipe ends can be close-on-exec here, unlike the server's, because the address arrives
// through standard output, which is a dup2 copy.
bool VirtualDisplay::startSessionBus() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return false;
  }
  pid_t pid = spawnInGroup({"dbus-daemon", "--session", "--print-address", "--nofork"},
                           environment(), fds[1], -1);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    error_ = "cannot start dbus-daemon";
    return false;
  }
  processes_.push_back(pid);
  auto line = readLine(fds[0], Clock::now() + std::chrono::seconds(20));
  ::close(fds[0]);
  if (!line || line->empty()) {
    error_ = "dbus-daemon did not print its address";
    return false;
  }
  busAddress_ = *line;
  return true;
}

bool VirtualDisplay::startWindowManager() {
  pid_t pid = spawnInGroup({"openbox", "--sm-disable"}, environment(), -1, -1);
  if (pid < 0) {
    error_ = "cannot start openbox";
    return false;
  }
  processes_.push_back(pid);
  // The window manager is there once it has announced itself on the root window.
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    // A failing probe means not yet. One begun just before the deadline may run its own five
    // seconds, so the wait can last about 25.
    if (run({"wmctrl", "-m"}, {}, std::chrono::seconds(5)).ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error_ = "openbox did not come up";
  return false;
}

// Inherited entries come first, without those being replaced, then the last replacement of each
// name. With display ":1" and an extra "DISPLAY=:5", the inherited DISPLAY and ":1" are both
// dropped and ":5" remains.
std::vector<std::string> VirtualDisplay::environment(const std::vector<std::string>& extra) const {
  std::vector<std::string> replaced{
      "DISPLAY=" + display_,
      "DBUS_SESSION_BUS_ADDRESS=" + (busAddress_.empty() ? std::string(kNoBus) : busAddress_)};
  // Nothing started here reaches the machine's own system bus; a test that gives a bus of its
  // own (its variable set while it starts the app) keeps it.
  if (!std::getenv("DBUS_SYSTEM_BUS_ADDRESS"))
    replaced.push_back(std::string("DBUS_SYSTEM_BUS_ADDRESS=") + kNoSystemBus);
  replaced.insert(replaced.end(), extra.begin(), extra.end());
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    bool overridden = false;
    for (const auto& r : replaced) overridden = overridden || nameOf(r) == nameOf(entry);
    if (!overridden) env.push_back(std::move(entry));
  }
  for (const auto& r : replaced) {
    // A later entry of the same name wins (`extra` over the display's own).
    bool later = false;
    for (auto it = &r + 1; it != replaced.data() + replaced.size(); ++it)
      later = later || nameOf(*it) == nameOf(r);
    if (!later) env.push_back(r);
  }
  return env;
}

// Drains both pipes together, since a child blocked on a full error pipe would otherwise never
// finish its output. The status stays empty when the child could not be started, was killed at the
// deadline or died of a signal.
VirtualDisplay::Result VirtualDisplay::run(const std::vector<std::string>& command,
                                           const std::vector<std::string>& extra,
                                           std::chrono::milliseconds deadline) const {
  Result result;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  pid_t pid = spawnInGroup(command, environment(extra), out[1], err[1]);
  ::close(out[1]);
  ::close(err[1]);
  auto end = Clock::now() + deadline;
  bool killed = false;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = pid > 0 ? 2 : 0;
  // Ends when both pipes reach end of file, so a descendant that still holds one open keeps the
  // wait going until the deadline.
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) {
      ::kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    int r = ::poll(fds, 2, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char chunk[8192];
      ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // A negative descriptor makes poll skip this slot while the other pipe is read to its end.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  if (pid <= 0) return result;
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && !killed && WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  return result;
}

pid_t VirtualDisplay::spawn(const std::vector<std::string>& command,
                            const std::vector<std::string>& extra) {
  pid_t pid = spawnInGroup(command, environment(extra), -1, -1);
  if (pid > 0) processes_.push_back(pid);
  return pid;
}

void VirtualDisplay::stop(pid_t pid) {
  for (auto it = processes_.begin(); it != processes_.end(); ++it) {
    if (*it != pid) continue;
    // Forgotten before the kill, so the destructor cannot signal a number that another process may
    // have by then. A pid not in the list is ignored.
    processes_.erase(it);
    killGroup(pid);
    return;
  }
}
