// The test desktop itself: the server, the window manager and the bus it promises are reachable
// through its environment only, and nothing it started outlives it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "support/HostProcess.h"
#include "support/VirtualDisplay.h"

namespace {

// The pid an X server wrote in a display's lock file; none without one (or while it goes).
std::optional<pid_t> lockHolder(const std::string& number) {
  std::ifstream in("/tmp/.X" + number + "-lock");
  long pid = 0;
  if (!(in >> pid)) return std::nullopt;
  return static_cast<pid_t>(pid);
}

enum class SocketIs { Absent, Served, Stale };

// Whether a display's socket is there and a server answers on it.
SocketIs displaySocket(const std::string& number) {
  const std::string path = "/tmp/.X11-unix/X" + number;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int r = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  if (r == 0) return SocketIs::Served;
  return error == ENOENT ? SocketIs::Absent : SocketIs::Stale;
}

}  // namespace

TEST(VirtualDisplay, ServesDisplayWindowManagerAndBusAndLeavesNothingBehind) {
  pid_t client = -1, server = -1;
  std::string display;
  {
    VirtualDisplay desktop({.windowManager = true, .sessionBus = true});
    ASSERT_TRUE(desktop.ready()) << desktop.error();
    display = desktop.display();
    ASSERT_EQ(display.rfind(":", 0), 0u);
    server = desktop.serverPid();
    // The display's socket is served while it runs (a server given -displayfd takes no lock).
    EXPECT_EQ(displaySocket(display.substr(1)), SocketIs::Served);

    auto info = desktop.run({"xdpyinfo"});
    ASSERT_TRUE(info.ok()) << info.err;
    EXPECT_NE(info.out.find("1280x1024"), std::string::npos) << info.out;

    auto wm = desktop.run({"wmctrl", "-m"});
    ASSERT_TRUE(wm.ok()) << wm.err;
    EXPECT_NE(wm.out.find("Openbox"), std::string::npos) << wm.out;

    auto names =
        desktop.run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                     "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"});
    ASSERT_TRUE(names.ok()) << names.err;
    EXPECT_NE(names.out.find("org.freedesktop.DBus"), std::string::npos);
    EXPECT_FALSE(desktop.sessionBusAddress().empty());

    client = desktop.spawn({"xlogo"});
    ASSERT_GT(client, 0);
    // The client shows up as a managed window. A loaded CI machine can take seconds to map it,
    // so the wait is generous and the last listing is shown when it never comes.
    bool listed = false;
    std::string windows;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!listed && std::chrono::steady_clock::now() < deadline) {
      windows = desktop.run({"wmctrl", "-l"}).out;
      listed = windows.find("xlogo") != std::string::npos;
      if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(listed) << "xlogo alive: " << processAlive(client) << ", wmctrl -l: " << windows;
  }
  EXPECT_FALSE(processAlive(client));
  // The server is gone with it, and so are its socket and its lock file. Tests run side by side:
  // another server may take the freed number at once, so what is there now must be another's (a
  // lock of another pid, a socket that a live server answers on), never a leftover of this one
  // (its pid in the lock, a socket that nobody answers on).
  EXPECT_FALSE(processAlive(server));
  const std::string number = display.substr(1);
  EXPECT_NE(lockHolder(number), std::optional<pid_t>(server)) << "/tmp/.X" << number << "-lock";
  // A socket nobody answers on may also be another server's that has bound it and not listened
  // yet, which it does at once: one still unanswered after a while is this server's leftover.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  SocketIs socket = displaySocket(number);
  while (socket == SocketIs::Stale && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    socket = displaySocket(number);
  }
  EXPECT_NE(socket, SocketIs::Stale) << "/tmp/.X11-unix/X" << number;
}

TEST(VirtualDisplay, RunReportsStatusOutputAndKillsAtTheDeadline) {
  VirtualDisplay desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  struct Case {
    std::vector<std::string> command;
    std::vector<std::string> extra;
    std::optional<int> status;
    std::string out;
  } cases[] = {
      {{"sh", "-c", "printf %s \"$DISPLAY\""}, {}, 0, desktop.display()},
      {{"sh", "-c", "printf %s \"$CORVEL_X\"; exit 3"}, {"CORVEL_X=given"}, 3, "given"},
      {{"sh", "-c", "printf %s \"$DBUS_SESSION_BUS_ADDRESS\""},
       {},
       0,
       "unix:path=/nonexistent/corvel-test-no-session-bus"},
      {{"sleep", "30"}, {}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto r = desktop.run(c.command, c.extra, std::chrono::milliseconds(1500));
    EXPECT_EQ(r.status, c.status) << c.command.back();
    EXPECT_EQ(r.out, c.out) << c.command.back();
  }
}
