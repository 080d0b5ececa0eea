// Links out of the app open in the desktop's handler for their scheme: here a handler of a
// private data folder that writes what it was given to a file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "host/desktop/DesktopURLOpener.h"
#include "host/desktop/GLibThread.h"
#include "support/Deadlines.h"

namespace {

namespace fs = std::filesystem;

TEST(DesktopURLOpener, OpensInTheDesktopsHandlerAndSaysWhyNot) {
  fs::path root = fs::temp_directory_path() / ("corvel-opener-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "data" / "applications");
  fs::path written = root / "opened.txt";
  std::ofstream(root / "data" / "applications" / "corvel-opener-test.desktop")
      << "[Desktop Entry]\nType=Application\nName=Opener test\nExec=sh -c 'printf %s \"$1\" > "
      << written.string() << "' sh %u\nMimeType=x-scheme-handler/corvel-opener-test;\n";
  // The desktop's choice of handler for the scheme, as `xdg-mime default` writes it.
  fs::create_directories(root / "config");
  std::ofstream(root / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/corvel-opener-test=corvel-opener-test.desktop\n";
  // Read by GIO on its first use, which comes after this in this process.
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvel-test-no-bus", 1);
  ::unsetenv("DISPLAY");

  GLibThread glib;
  struct Case {
    std::string url;
    bool opens;
  } cases[] = {
      {"corvel-opener-test://store/app?id=1", true},
      {"no-handler-scheme://x", false},
      {"not a url", false},
      {"", false},
      {"corvel-opener-test://" + std::string(DesktopURLOpener::kMaxLength, 'a'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 40));
    fs::remove(written);
    std::promise<std::string> result;
    DesktopURLOpener::open(glib, c.url, [&](const std::string& error) { result.set_value(error); });
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(kLoadedMachineWait), std::future_status::ready);
    auto error = future.get();
    EXPECT_EQ(error.empty(), c.opens) << error;
    if (!c.opens) continue;
    std::string text;
    for (int i = 0; i < 100 && text.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::ifstream in(written);
      std::stringstream s;
      s << in.rdbuf();
      text = s.str();
    }
    EXPECT_EQ(text, c.url);
  }
  glib.stop();
  fs::remove_all(root);
}

}  // namespace
