// The app's own window on a desktop: what it shows, the application state its life gives, and
// the URLs that reach the running app from a second launch and from the desktop.
#include <signal.h>

#include "DesktopWindowFixture.h"
#include "support/Deadlines.h"

namespace desktop_e2e {
namespace {

// A page colour nothing else on screen has, over the whole page.
constexpr const char* kPaint =
    "(function(){var d=document.createElement('div');"
    "d.style.cssText='position:fixed;left:0;top:0;right:0;bottom:0;background:#ff00ff;"
    "z-index:2147483647';document.body.appendChild(d);return 'painted';})()";

struct Geometry {
  int width = 0, height = 0;
};

Geometry windowSize(const VirtualDisplay& desktop, const std::string& window) {
  auto r = desktop.run({"xdotool", "getwindowgeometry", "--shell", window});
  Geometry g;
  std::smatch m;
  if (std::regex_search(r.out, m, std::regex("WIDTH=(\\d+)"))) g.width = std::stoi(m[1]);
  if (std::regex_search(r.out, m, std::regex("HEIGHT=(\\d+)"))) g.height = std::stoi(m[1]);
  return g;
}

// The share of the window's pixels that are the page's colour, from an X screenshot of it.
double paintedShare(const VirtualDisplay& desktop, const std::string& window,
                    const fs::path& file) {
  auto shot = desktop.run({"sh", "-c", "xwd -silent -id " + window + " > " + file.string()});
  if (!shot.ok()) return -1;
  auto r =
      desktop.run({"convert", file.string(), "-fill", "white", "-fuzz", "3%", "-opaque", "#ff00ff",
                   "-fill", "black", "+opaque", "white", "-format", "%[fx:mean]", "info:"});
  return r.ok() ? std::stod(r.out) : -1;
}

TEST_F(DesktopWindowEndToEnd, TheWindowShowsOnlyThePageAtItsSizeUnderTheAppsName) {
  auto window = startPrimary();
  ASSERT_FALSE(window.empty());
  ASSERT_EQ(host_->eval(kPaint), "painted");
  // The browser titles the window from the page; the app's name stays.
  host_->eval("document.title='a page title'");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(desktop_.run({"xdotool", "getwindowname", window}).out, kDisplayName + "\n");

  struct Step {
    const char* name;
    int width, height;  // 0: as started (the phone's size)
  } steps[] = {{"as started", 0, 0}, {"resized", 520, 760}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.width) {
      desktop_.run({"xdotool", "windowsize", "--sync", window, std::to_string(step.width),
                    std::to_string(step.height)});
    }
    auto size = windowSize(desktop_, window);
    if (step.width) {
      EXPECT_EQ(size.width, step.width);
      EXPECT_EQ(size.height, step.height);
    } else {
      EXPECT_NEAR(size.width, 375, 40);  // phone-sized, give or take the manager's rounding
      EXPECT_GT(size.height, 500);
    }
    // The page fills the window: its viewport is the window's size (once the browser has
    // followed a resize and the page has laid out again, in their own time)...
    const std::string windowed = std::to_string(size.width) + "x" + std::to_string(size.height);
    const auto deadline = std::chrono::steady_clock::now() + kLoadedMachineWait;
    std::string viewport = host_->eval("innerWidth+'x'+innerHeight");
    while (viewport != windowed && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      viewport = host_->eval("innerWidth+'x'+innerHeight");
    }
    EXPECT_EQ(viewport, windowed);
    // ...and the window shows nothing but the page, once painted at that size: no tab strip,
    // toolbar or frame of the browser's own.
    double painted = paintedShare(desktop_, window, root_ / "shot.xwd");
    while (painted <= 0.995 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      painted = paintedShare(desktop_, window, root_ / "shot.xwd");
    }
    EXPECT_GT(painted, 0.995);
  }
}

TEST_F(DesktopWindowEndToEnd, MinimisingRestoringFocusAndClosingGiveTheApplicationStates) {
  auto window = startPrimary();
  ASSERT_FALSE(window.empty());
  auto other = desktop_.spawn({"xlogo"});
  ASSERT_GT(other, 0);
  auto otherWindow =
      desktop_.run({"xdotool", "search", "--sync", "--onlyvisible", "--class", "xlogo"});
  std::string otherId = otherWindow.out.substr(0, otherWindow.out.find('\n'));
  ASSERT_FALSE(otherId.empty());
  desktop_.run({"xdotool", "windowactivate", "--sync", window});

  struct Step {
    const char* name;
    std::vector<std::string> command;
    std::vector<std::string> states;
    std::string logged;
  } steps[] = {
      {"focus another window",
       {"xdotool", "windowactivate", otherId},
       {"inactive"},
       "desktop: window: resign-active"},
      {"focus the app again",
       {"xdotool", "windowactivate", window},
       {"active"},
       "desktop: window: become-active"},
      {"minimise",
       {"xdotool", "windowminimize", window},
       {"inactive", "background"},
       "desktop: window: enter-background"},
      {"restore",
       {"wmctrl", "-i", "-a", window},
       // As the phone's reopen: the state goes from background to active in one change.
       {"active"},
       "desktop: window: enter-foreground"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    auto from = host_->lineCount();
    ASSERT_TRUE(desktop_.run(step.command).ok());
    EXPECT_TRUE(waitForStates(from, step.states));
    EXPECT_TRUE(waitForLogContaining(step.logged, kLoadedMachineWait, from));
  }
  // The page saw it too: it was hidden while minimised and is shown again.
  std::string visibility;
  for (int i = 0; i < 50 && visibility != "visible"; ++i) {
    visibility = host_->eval("document.visibilityState");
    if (visibility != "visible") std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(visibility, "visible");

  auto from = host_->lineCount();
  ASSERT_TRUE(desktop_.run({"wmctrl", "-i", "-c", window}).ok());
  EXPECT_TRUE(waitForLogContaining("desktop: window: terminate", kLoadedMachineWait, from));
  auto status = host_->waitForExit(kLoadedMachineWait);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

TEST_F(DesktopWindowEndToEnd, ABrowserThatEndsEndsTheAppWithItsWindow) {
  auto window = startPrimary();
  ASSERT_FALSE(window.empty());
  const pid_t browser = browserProcessOf(host_->pid());
  ASSERT_GT(browser, 0);
  auto from = host_->lineCount();
  // Killed from outside, as the kernel ends a process that takes too much memory.
  ASSERT_EQ(::kill(browser, SIGKILL), 0);
  // Whichever is heard first ends the app: the browser's end, or its window's going.
  auto status = host_->waitForExit(kLoadedMachineWait);
  ASSERT_TRUE(status.has_value()) << host_->standardError();
  EXPECT_EQ(*status, 0);
  bool ended = false;
  auto lines = host_->lines();
  for (std::size_t i = from; i < lines.size(); ++i) {
    const std::string text = lines[i].value("text", "");
    ended = ended || text == "The browser has ended, and the app's window with it" ||
            text == "desktop: window: terminate";
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(processesMentioning((root_ / "device").string()).empty());
}

TEST_F(DesktopWindowEndToEnd, ASecondLaunchHandsItsURLToTheRunningAppOrIsRefused) {
  ASSERT_FALSE(startPrimary().empty());
  struct Case {
    std::string url;
    std::string logged;
  } cases[] = {
      {"corvel://x/from-second-launch", "desktop: opened URL corvel://x/from-second-launch"},
      {"https://example.com/not-ours", "desktop: refused an opened URL: a URL of a scheme"},
      {"corvel://x/" + std::string(5000, 'a'), "desktop: refused an opened URL: a URL of"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 40));
    auto from = host_->lineCount();
    std::vector<std::string> command{CORVEL_BINARY};
    for (const auto& a : desktopArguments("second", {c.url})) command.push_back(a);
    auto second = desktop_.run(command, {}, std::chrono::seconds(60));
    EXPECT_TRUE(second.ok()) << second.err;
    EXPECT_TRUE(waitForLogContaining(c.logged, kLoadedMachineWait, from));
  }
  // The accepted one went through the four-part entry and the share service answered.
  EXPECT_TRUE(waitForLogContaining(
      "desktop: opened URL corvel://x/from-second-launch (source application \"\"): the app "
      "answered "));
}

TEST_F(DesktopWindowEndToEnd, TheInstalledEntryOpensTheDemosSchemeInTheRunningApp) {
  // The build tree installed as a person installs it, into a prefix of this test's own: the menu
  // entry is the one made from the bundle's Info.plist, and its Exec names the installed binary.
  const fs::path prefix = root_ / "prefix";
  auto installed =
      desktop_.run({"cmake", "--install", CORVEL_BUILD_DIR, "--prefix", prefix.string()}, {},
                   std::chrono::seconds(120));
  ASSERT_TRUE(installed.ok()) << installed.out << installed.err;
  const fs::path applications = prefix / "share" / "applications";
  const std::string entry = kWindowClass + ".desktop";
  ASSERT_TRUE(fs::is_regular_file(applications / entry));

  ASSERT_FALSE(startPrimary().empty());
  // The desktop's folders are this test's only: no menu entry or choice of the machine's counts,
  // and the entry's Exec (a command name) finds the installed binary first on PATH.
  fs::create_directories(root_ / "config-dirs");
  const char* path = ::getenv("PATH");
  const std::vector<std::string> xdg{
      "XDG_DATA_HOME=" + (root_ / "data").string(),
      "XDG_CONFIG_HOME=" + (root_ / "config").string(),
      "XDG_CONFIG_DIRS=" + (root_ / "config-dirs").string(),
      "XDG_DATA_DIRS=" + (prefix / "share").string(),
      "XDG_CURRENT_DESKTOP=",
      "PATH=" + (prefix / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")};

  struct Step {
    const char* name;
    std::vector<std::string> registration;
    std::string url;
  } steps[] = {
      // As a package install leaves it: the entry's MimeType, through the desktop's database.
      {"the installed entry alone",
       {"update-desktop-database", applications.string()},
       "corvel-demo://x/from-the-installed-entry"},
      // As a person's choice of handler for the scheme.
      {"chosen as the scheme's handler",
       {"xdg-mime", "default", entry, "x-scheme-handler/corvel-demo"},
       "corvel-demo://x/from-the-chosen-handler"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    auto registered = desktop_.run(step.registration, xdg);
    ASSERT_TRUE(registered.ok()) << registered.err;
    if (step.registration.front() == "xdg-mime") {
      std::ifstream in(root_ / "config" / "mimeapps.list");
      std::string choices{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      EXPECT_NE(choices.find("x-scheme-handler/corvel-demo=" + entry), std::string::npos)
          << choices;
    }
    auto handler =
        desktop_.run({"xdg-mime", "query", "default", "x-scheme-handler/corvel-demo"}, xdg);
    EXPECT_EQ(handler.out, entry + "\n") << handler.err;
    auto from = host_->lineCount();
    // Without a known desktop xdg-open runs the entry's command itself and waits for it: its
    // status is that of the second launch, which hands the URL over and ends.
    auto opened = desktop_.run({"xdg-open", step.url}, xdg, std::chrono::seconds(60));
    ASSERT_TRUE(opened.status.has_value()) << "xdg-open did not end";
    EXPECT_EQ(*opened.status, 0) << opened.out << opened.err;
    EXPECT_TRUE(waitForLogContaining(
        "desktop: opened URL " + step.url + " (source application \"\"): the app answered ",
        kLoadedMachineWait, from));
  }
}

}  // namespace
}  // namespace desktop_e2e
