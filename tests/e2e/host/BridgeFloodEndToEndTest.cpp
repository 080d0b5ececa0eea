// A page that calls the bridge as fast as it can, 100,000 badge changes in one loop: the host
// answers its console all along, a SIGTERM in the middle ends it promptly (the page's remaining
// calls are dropped, as a phone drops them when it kills an app), and the device file it leaves
// is whole and holds the last badge it showed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "HostFixture.h"
#include "platform/foundation/Files.h"
#include "support/HostProcess.h"

using namespace host_e2e;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 100000;
// The console is asked for the state this often while the page floods, this many times.
constexpr auto kProbeGap = 100ms;
// About a second: on any machine the flood is still being worked through when the signal comes.
constexpr int kProbes = 10;
// Far past any goal, so that only a host that stopped answering fails here; the figures below
// say how far inside it the host was.
constexpr auto kAnswerBound = 5s;
constexpr auto kExitBound = 10s;

bool isBadge(const json& line) {
  return line.value("event", "") == "badge";
}

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

class BridgeFlood : public HostEndToEnd {};

TEST_F(BridgeFlood, TheConsoleAnswersThroughItAndSigtermEndsTheHostWithTheLastBadgeSaved) {
  auto& h = startLoaded();
  const std::size_t from = h.lineCount();
  const std::string flood = "setTimeout(function () { for (var i = 0; i < " +
                            std::to_string(kCalls) +
                            "; i++) shell.exec(null, null, 'NotificationPlugin', 'show', "
                            "[i % 100]); }, 0); 'flooding'";
  ASSERT_EQ(h.eval(flood), "flooding");

  std::vector<double> latencies;
  auto next = Clock::now();
  for (int k = 0; k < kProbes; ++k) {
    // The probes keep their own pace, as a script polling the console would.
    std::this_thread::sleep_until(next);
    next += kProbeGap;
    const auto sent = Clock::now();
    auto reply = h.command({{"cmd", "state"}}, kAnswerBound);
    ASSERT_TRUE(reply) << "state " << k << " was not answered within 5 s";
    ASSERT_TRUE(reply->value("ok", false)) << reply->dump();
    latencies.push_back(msSince(sent));
  }
  ASSERT_GT(h.countLines(isBadge, from), 0u) << "the page's calls never reached the app";

  const std::size_t shownBeforeSignal = h.countLines(isBadge, from);
  const auto signalled = Clock::now();
  ASSERT_EQ(::kill(h.pid(), SIGTERM), 0);
  const auto status = h.waitForExit(kExitBound);
  const double exitMs = msSince(signalled);
  ASSERT_TRUE(status) << "the host was still running 10 s after SIGTERM";
  EXPECT_EQ(*status, 0) << h.standardError();
  // What it printed before it ended, to the end of its output.
  h.waitFor([](const json&) { return false; }, kLoadedMachineWait, h.lineCount());

  const auto lastShown = h.lastLine(isBadge, from);
  ASSERT_TRUE(lastShown);
  const auto text = ns::readFile(device_ / "device.json");
  ASSERT_TRUE(text) << "no device file";
  const auto saved = json::parse(*text, nullptr, false);
  ASSERT_TRUE(saved.is_object()) << "the device file does not parse: " << text->substr(0, 200);
  EXPECT_EQ(saved["badge"], (*lastShown)["number"]) << "the device file holds another badge";

  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) {
    return latencies[std::min(latencies.size() - 1,
                              static_cast<std::size_t>(q * latencies.size()))];
  };
  std::printf(
      "[ figures  ] state during the flood: p50 %.1f ms, p99 %.1f ms, max %.1f ms (%zu probes); "
      "SIGTERM to exit %.0f ms; %zu of %d badge changes shown before the signal, %zu in all\n",
      at(0.5), at(0.99), latencies.back(), latencies.size(), exitMs, shownBeforeSignal, kCalls,
      h.countLines(isBadge, from));
}

// The answers to a burst of calls reach the page together (one evaluation for many): each still
// runs, even when the one before it throws in the page.
TEST_F(BridgeFlood, EachAnswerOfABurstRunsEvenWhenAnEarlierOneThrows) {
  auto& h = startLoaded();
  ASSERT_EQ(h.eval("window.answered = 0; var original = shell.callbackSuccess;"
                   "shell.callbackSuccess = function () {"
                   "  answered++; original.apply(shell, arguments);"
                   "  if (answered % 2) throw new Error('a bug of the page'); };"
                   "for (var i = 0; i < 200; i++) shell.exec(function () {}, null,"
                   "  'LocalNotification', 'getApplicationBadge', []);"
                   "'sent'"),
            "sent");
  EXPECT_TRUE(waitForPage(h, "answered == 200")) << h.eval("String(answered)");
}

}  // namespace
