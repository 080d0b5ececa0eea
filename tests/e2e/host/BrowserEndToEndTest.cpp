// The browser's main process ends under the host (killed, or ended by the kernel for memory):
// the host reaps it, starts a new one and brings the start page back in it, the device as it
// was; when no new one can be started, the host ends with the reason.
#include <gtest/gtest.h>
#include <signal.h>

#include "HostFixture.h"
#include "host/chromium/ChromiumProcess.h"

using namespace host_e2e;

namespace {

using namespace std::chrono_literals;

bool isLog(const json& j, const std::string& text) {
  return j.value("event", "") == "log" && j.value("text", "") == text;
}

constexpr const char* kEnded = "The browser has ended; starting a new one";
constexpr const char* kFailedLoad = "Failed to load webpage with error: ";

class BrowserEndToEnd : public HostEndToEnd {
 protected:
  // A browser that starts once, as the real one, and then only says why it does not.
  fs::path browserThatStartsOnce() {
    const fs::path script = root_ / "once-browser.sh";
    write(script, "#!/bin/sh\nif [ -e '" + (root_ / "started").string() +
                      "' ]; then sleep 2; echo 'stand-in: no browser this time' >&2; exit 3; "
                      "fi\n: > '" +
                      (root_ / "started").string() + "'\nexec '" +
                      ChromiumProcess::defaultExecutable().string() + "' \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  // Kills the browser's main process under the host and waits until the host says it has ended;
  // the index of the first line after the kill.
  static std::size_t killBrowser(HostProcess& h) {
    const pid_t browser = browserProcessOf(h.pid());
    EXPECT_GT(browser, 0);
    const std::size_t from = h.lineCount();
    if (browser <= 0 || ::kill(browser, SIGKILL) != 0) return from;
    EXPECT_TRUE(h.waitFor([](const json& j) { return isLog(j, kEnded); }, kLoadedMachineWait, from))
        << logText(h);
    return from;
  }
};

TEST_F(BrowserEndToEnd, AKilledBrowserIsStartedAgainAndTheStartPageComesBackInIt) {
  auto& h = startLoaded();
  h.eval("callPlugin('LocalNotification', 'setApplicationBadge', [7]); 1");
  ASSERT_TRUE(waitForPage(h, "events.indexOf('ok:setApplicationBadge:null') >= 0"));
  const pid_t first = browserProcessOf(h.pid());
  const std::size_t from = killBrowser(h);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(h.waitFor(
      [](const json& j) {
        return isLog(j, "didFinish: http://app.localhost/index.html; stillLoading:YES");
      },
      kLoadedMachineWait, from))
      << logText(h);
  ASSERT_TRUE(waitForPage(h, "events.indexOf('deviceready') >= 0")) << logText(h);
  // The device kept its state; the app heard of one failed load.
  h.eval("callPlugin('LocalNotification', 'getApplicationBadge', []); 1");
  EXPECT_TRUE(waitForPage(h, "events.indexOf('ok:getApplicationBadge:7') >= 0"));
  std::size_t failedLoads = 0;
  const auto lines = h.lines();
  for (std::size_t i = from; i < lines.size(); ++i)
    failedLoads += lines[i].value("event", "") == "log" &&
                   lines[i].value("text", "").rfind(kFailedLoad, 0) == 0;
  EXPECT_EQ(failedLoads, 1u) << logText(h);
  auto state = h.command({{"cmd", "state"}});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->value("/page/browserRestarts"_json_pointer, -1), 1) << state->dump();
  EXPECT_TRUE(state->value("/page/browserRunning"_json_pointer, false)) << state->dump();
  EXPECT_EQ(state->value("/page/url"_json_pointer, ""), "http://app.localhost/index.html");
  const pid_t second = browserProcessOf(h.pid());
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
  // Every process of the browser that ended is reaped, the helpers it orphaned included.
  const auto deadline = std::chrono::steady_clock::now() + kLoadedMachineWait;
  while (endedChildrenOf(h.pid()) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(endedChildrenOf(h.pid()), 0u);
}

TEST_F(BrowserEndToEnd, ABrowserThatCannotBeStartedAgainEndsTheHostWithTheReason) {
  auto& h = start({"--chromium", browserThatStartsOnce().string()});
  ASSERT_TRUE(h.waitForLog("didFinish: http://app.localhost/index.html; stillLoading:YES"))
      << h.standardError();
  killBrowser(h);
  ASSERT_FALSE(HasFailure());
  // While none is up, the console answers and says so.
  auto state = h.command({{"cmd", "state"}});
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->value("/page/browserRunning"_json_pointer, true)) << state->dump();
  // The driver goes away: the host still ends, on its own, once the tries are spent.
  h.closeInput();
  auto status = h.waitForExit(kLoadedMachineWait);
  ASSERT_TRUE(status) << logText(h);
  EXPECT_EQ(*status, 1);
  EXPECT_NE(h.standardError().find("the browser ended and cannot be started again"),
            std::string::npos)
      << h.standardError();
  // Each try says why it failed; the last is the host's reason.
  EXPECT_TRUE(h.waitFor([](const json& j) {
    const std::string text = j.value("text", "");
    return j.value("event", "") == "log" &&
           text.rfind("The browser could not be started again (try 3 of 3): ", 0) == 0 &&
           text.find("Chromium did not start") != std::string::npos;
  })) << logText(h);
  EXPECT_TRUE(h.waitFor(
      [](const json& j) { return j.value("event", "") == "exit" && j.value("status", 0) == 1; }));
  EXPECT_TRUE(processesMentioning(device_.string()).empty());
}

}  // namespace
