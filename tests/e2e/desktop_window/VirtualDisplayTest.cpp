// The test desktop itself: the server, the window manager and the bus it promises are reachable
// through its environment only, and nothing it started outlives it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/HostProcess.h"
#include "support/VirtualDisplay.h"

TEST(VirtualDisplay, ServesDisplayWindowManagerAndBusAndLeavesNothingBehind) {
  pid_t client = -1;
  std::string display;
  {
    VirtualDisplay desktop({.windowManager = true, .sessionBus = true});
    ASSERT_TRUE(desktop.ready()) << desktop.error();
    display = desktop.display();
    ASSERT_EQ(display.rfind(":", 0), 0u);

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
  // The server is gone with it: its socket and its lock file are removed.
  const std::string number = display.substr(1);
  EXPECT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X" + number));
  EXPECT_FALSE(std::filesystem::exists("/tmp/.X" + number + "-lock"));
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
