/*
 * Runs a dbus-daemon from a configuration written to a fresh temporary folder, which also holds
 * its socket. The constructor returns only once the daemon has printed its address through a pipe.
 * Ending it and removing the folder are both left to shutdown(), shared by the destructor and the
 * failed start.
 */
#include "PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "VirtualDisplay.h"

namespace {

// The first line the daemon prints, within the deadline.
std::string readAddress(int fd) {
  // Reads byte by byte up to the newline. The 50 ms polls let the ten-second deadline be checked
  // while the daemon is silent; end of file or a late line gives an empty string.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return {};
}

}  // namespace

PrivateBus::PrivateBus(Kind kind, const std::filesystem::path& serviceFolder) {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char name[] = "/tmp/corvel-bus-XXXXXX";
  if (!mkdtemp(name)) throw std::runtime_error("PrivateBus: no folder");
  folder_ = name;
  const auto config = folder_ / "bus.conf";
  {
    // Anyone on the bus may own and call anything: the test's own processes are all there is.
    std::ofstream out(config);
    out << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>)"
        << (kind == Kind::System ? "system" : "session") << R"(</type>
  <listen>unix:dir=)"
        << folder_.string() << R"(</listen>)"
        << (serviceFolder.empty() ? std::string()
                                  : "\n  <servicedir>" + serviceFolder.string() + "</servicedir>")
        << R"(
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
)";
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("PrivateBus: no pipe");
  daemon_ = spawnInGroup({"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                          "--nopidfile", "--print-address"},
                         {"PATH=/usr/bin:/bin"}, fds[1], -1);
  // With the parent's copy of the write end closed, a daemon that dies gives end of file at once
  // instead of using up the deadline.
  close(fds[1]);
  address_ = daemon_ > 0 ? readAddress(fds[0]) : std::string();
  close(fds[0]);
  if (address_.empty()) {
    // A constructor that throws gets no destructor call, so the clean-up is done here.
    shutdown();
    throw std::runtime_error("PrivateBus: dbus-daemon gave no address");
  }
}

PrivateBus::~PrivateBus() {
  shutdown();
}

void PrivateBus::shutdown() {
  if (daemon_ > 0) {
    // A negative pid signals the whole process group. It has three seconds to end before SIGKILL.
    kill(-daemon_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (waitpid(daemon_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(-daemon_, SIGKILL);
        waitpid(daemon_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Keeps a later call from signalling a pid the system may have reused.
    daemon_ = -1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}
