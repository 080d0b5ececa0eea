// The process that runs the page (its renderer) dies or stops answering: the host notices, says
// so once, loads the start page in a new renderer, and the device is as it was.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "HostFixture.h"
#include "leftovers/ProcessLedger.h"

using namespace host_e2e;

namespace {

using namespace std::chrono_literals;

// The parent of a process, or 0.
pid_t parentOf(pid_t pid) {
  const std::string stat = process_ledger::procFile(pid, "stat");
  // pid (comm) state ppid ...: the name may hold spaces and parentheses.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  long parent = 0;
  rest >> state >> parent;
  return static_cast<pid_t>(parent);
}

// The renderer processes below the host (it reaps the browser's helpers, so they stay below it).
std::vector<pid_t> renderersOf(pid_t host) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (auto* entry = ::readdir(proc)) {
    pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    if (pid <= 0) continue;
    bool below = false;
    for (pid_t p = parentOf(pid); p > 1 && !below; p = parentOf(p)) below = p == host;
    if (!below) continue;
    const std::string cmdline = process_ledger::procFile(pid, "cmdline");
    if (cmdline.find("--type=renderer") != std::string::npos) found.push_back(pid);
  }
  ::closedir(proc);
  return found;
}

class RendererEndToEnd : public HostEndToEnd {};

TEST_F(RendererEndToEnd, ACrashedOrHungRendererIsLoggedOnceAndThePageComesBackInANewOne) {
  struct Case {
    const char* why;
    // Takes the page's renderer away.
    std::function<void(HostProcess&)> fault;
  };
  const Case cases[] = {
      // Killed from outside, as the system does to a renderer that takes too much memory.
      {"crashed",
       [](HostProcess& h) {
         auto renderers = renderersOf(h.pid());
         ASSERT_FALSE(renderers.empty());
         for (pid_t pid : renderers) ::kill(pid, SIGKILL);
       }},
      // A script that never yields: the page answers nothing more.
      {"hung", [](HostProcess& h) { h.eval("setTimeout(function () { for (;;) {} }, 0); 1"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto& h = startLoaded();
    // The device's state, which the page's restart must leave as it is.
    h.eval("callPlugin('LocalNotification', 'setApplicationBadge', [7]); 1");
    ASSERT_TRUE(waitForPage(h, "events.indexOf('ok:setApplicationBadge:null') >= 0"))
        << h.eval("JSON.stringify(events)");
    const pid_t host = h.pid();
    const std::size_t from = h.lineCount();
    c.fault(h);
    const std::string gone =
        std::string("The page's renderer ") + c.why + "; reloading the start page in a new one";
    ASSERT_TRUE(h.waitFor(
        [&](const json& j) { return j.value("event", "") == "log" && j.value("text", "") == gone; },
        kLoadedMachineWait, from))
        << logText(h);
    // The main thread is free the moment the page is known gone: nothing waits on its renderer
    // (a wait on it would last the whole evaluation bound, 5 s).
    const auto asked = std::chrono::steady_clock::now();
    auto answered = h.command({{"cmd", "state"}});
    const auto took = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->value("ok", false)) << answered->dump();
    EXPECT_LT(took, 2500ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms";
    std::printf("[ renderer %s ] state answered in %lld ms\n", c.why,
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    // Told to the delegate as a failed load, then the start page loads again.
    EXPECT_TRUE(h.waitFor(
        [](const json& j) {
          return j.value("event", "") == "log" &&
                 j.value("text", "")
                         .rfind("Failed to load webpage with error: the page's renderer", 0) == 0;
        },
        kLoadedMachineWait, from))
        << logText(h);
    ASSERT_TRUE(h.waitFor(
        [](const json& j) {
          return j.value("event", "") == "log" &&
                 j.value("text", "") ==
                     "didFinish: http://app.localhost/index.html; stillLoading:YES";
        },
        kLoadedMachineWait, from))
        << logText(h);
    ASSERT_TRUE(waitForPage(h, "events.indexOf('deviceready') >= 0")) << logText(h);
    h.eval("callPlugin('LocalNotification', 'getApplicationBadge', []); 1");
    EXPECT_TRUE(waitForPage(h, "events.indexOf('ok:getApplicationBadge:7') >= 0"))
        << h.eval("JSON.stringify(events)");
    auto state = h.command({{"cmd", "state"}});
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("/page/rendererRestarts"_json_pointer, -1), 1) << state->dump();
    EXPECT_EQ(state->value("/page/url"_json_pointer, ""), "http://app.localhost/index.html");
    EXPECT_EQ(state->value("/state/state"_json_pointer, ""), "active") << state->dump();
    EXPECT_EQ(h.pid(), host);
    EXPECT_EQ(logged(h, gone), 1u) << logText(h);
    host_.reset();
  }
}

}  // namespace
