// A page that floods the bridge (100,000 NotificationPlugin.show calls in one loop) against the
// same host with a page that does nothing, in the same run:
//   console    the reply to `state`, asked every 100 ms, idle  vs  while the host works through
//              the flood (goal: p99 under 100 ms)
//   exit       SIGTERM to the host's exit, idle  vs  in the middle of the flood (goal: 2 s)
//   flood      how long the host takes to show all 100,000 badge changes
//   saving     a badge change to the device file holding it, through the application's own
//              saver  vs  one synchronous write of the same file (goal: p99 under 250 ms)
// Prints each figure with its goal, and MISSED where the goal is not met.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchCommon.h"
#include "BrowserSide.h"
#include "platform/foundation/Files.h"
#include "platform/uikit/DeviceFile.h"
#include "platform/uikit/UIApplication.h"
#include "support/HostProcess.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 100000;
constexpr auto kProbeGap = std::chrono::milliseconds(100);

const char* const kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<script src="shell.js"></script></head><body><script>
  document.addEventListener('deviceready', function () { window.ready = true; });
  window.flood = function (n) {
    setTimeout(function () {
      for (var i = 0; i < n; i++) shell.exec(null, null, 'NotificationPlugin', 'show', [i % 100]);
    }, 0);
    return 'flooding';
  };
</script></body></html>)";

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

bool isBadge(const json& line) {
  return line.value("event", "") == "badge";
}

struct Run {
  std::vector<double> state;  // ms, each `state` to its reply
  double exitMs = -1;         // SIGTERM to the exit
  double floodMs = -1;        // the flood's start to its last badge change shown
  std::size_t shown = 0;      // badge changes shown before the signal
};

// One host: `flood` calls (none: idle), `state` every 100 ms `probes` times (or, with
// untilDone, until every call has been shown), then SIGTERM.
Run runHost(const fs::path& bundle, const fs::path& device, int flood, int probes, bool untilDone) {
  Run run;
  fs::remove_all(device);
  HostProcess host(CORVEL_BINARY, HostProcess::consoleArguments(bundle, device));
  if (!host.waitForLog("didFinish: http://app.localhost/index.html; stillLoading:YES")) {
    std::fprintf(stderr, "the host did not load its page: %s\n", host.standardError().c_str());
    std::exit(1);
  }
  const auto loadDeadline = Clock::now() + std::chrono::seconds(60);
  while (host.eval("String(!!window.ready)") != "true" && Clock::now() < loadDeadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::size_t from = host.lineCount();
  const auto started = Clock::now();
  if (flood > 0) host.eval("flood(" + std::to_string(flood) + ")");
  auto next = Clock::now();
  for (int k = 0; untilDone ? run.floodMs < 0 : k < probes; ++k) {
    std::this_thread::sleep_until(next);
    next += kProbeGap;
    const auto sent = Clock::now();
    if (!host.command({{"cmd", "state"}}, std::chrono::seconds(30))) {
      std::fprintf(stderr, "state not answered within 30 s\n");
      std::exit(1);
    }
    run.state.push_back(msSince(sent));
    if (untilDone && host.countLines(isBadge, from) >= static_cast<std::size_t>(flood - 1))
      run.floodMs = msSince(started);
  }
  run.shown = host.countLines(isBadge, from);
  const auto signalled = Clock::now();
  ::kill(host.pid(), SIGTERM);
  if (host.waitForExit(std::chrono::seconds(60))) run.exitMs = msSince(signalled);
  return run;
}

// The application's badge, set once every 150 ms: each change to the moment the device file holds
// it (read back from the file).
struct Saving {
  std::vector<double> toDisk;  // ms
  double directMs = 0;         // one synchronous write of the same record
};

std::optional<long> storedBadge(const fs::path& file) {
  auto text = ns::readFile(file);
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text, nullptr, false);
  if (!parsed.is_object() || !parsed["badge"].is_number_integer()) return std::nullopt;
  return parsed["badge"].get<long>();
}

Saving measureSaving(const fs::path& root) {
  Saving out;
  ns::Environment::setDeviceFolder(root / "saving");
  fs::create_directories(root / "saving");
  const fs::path file = root / "saving" / "device.json";
  auto app = UIApplication::sharedApplication();
  for (long n = 1; n <= 20; ++n) {
    const auto changed = Clock::now();
    app->setApplicationIconBadgeNumber(n);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (storedBadge(file) != n && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    out.toDisk.push_back(msSince(changed));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  app.reset();
  UIApplication::resetSharedApplication();

  DeviceFile direct(root / "saving" / "direct.json");
  const auto t0 = Clock::now();
  for (int k = 0; k < 20; ++k) direct.save(json{{"badge", k}}, static_cast<std::uint64_t>(k + 1));
  out.directMs = msSince(t0) / 20;
  return out;
}

}  // namespace

int main() {
  const fs::path root = benchScratchDevice("corvel-bench-flood");
  const fs::path bundle = root / "flood-bundle";
  std::ifstream shell(fs::path(CORVEL_SOURCE_DIR) / "app" / "www" / "shell.js", std::ios::binary);
  write(bundle / "www" / "shell.js", std::string(std::istreambuf_iterator<char>(shell), {}));
  write(bundle / "www" / "index.html", kPage);
  write(bundle / "Info.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>CFBundleIdentifier</key><string>com.corvel.bench</string></dict></plist>");
  write(bundle / "Settings.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>Plugins</key><dict><key>LocalNotification</key><dict><key>class</key>"
        "<string>LocalNotification</string><key>onload</key><true/></dict>"
        "<key>NotificationPlugin</key><string>NotificationPlugin</string></dict></dict></plist>");

  const Run idle = runHost(bundle, root / "device", 0, 20, false);
  const Run whole = runHost(bundle, root / "device", kCalls, 0, true);
  const Run cut = runHost(bundle, root / "device", kCalls, 8, false);
  const Saving saving = measureSaving(root);
  fs::remove_all(root);

  std::vector<double> flooded = whole.state;
  flooded.insert(flooded.end(), cut.state.begin(), cut.state.end());
  std::printf(
      "state idle: median %.2f ms p99 %.2f ms (%zu); flooded: median %.2f ms p99 %.2f ms "
      "max %.2f ms (%zu)\n",
      bench::median(idle.state), bench::percentile(idle.state, 0.99), idle.state.size(),
      bench::median(flooded), bench::percentile(flooded, 0.99), bench::percentile(flooded, 1.0),
      flooded.size());
  std::printf(
      "SIGTERM to exit: idle %.0f ms, after the flood %.0f ms, in the middle of it %.0f ms "
      "(%zu of %d calls shown)\n",
      idle.exitMs, whole.exitMs, cut.exitMs, cut.shown, kCalls);
  std::printf(
      "device file: a change on disk after median %.1f ms p99 %.1f ms; one direct write "
      "%.2f ms\n",
      bench::median(saving.toDisk), bench::percentile(saving.toDisk, 0.99), saving.directMs);
  report("state while flooded, p99", bench::percentile(flooded, 0.99), "ms",
         bench::percentile(flooded, 0.99) < 100, "< 100 ms");
  const double ratio = bench::percentile(flooded, 0.99) / bench::percentile(idle.state, 0.99);
  std::printf("%-58s %12.2f %-6s\n", "state while flooded / idle, p99", ratio, "x");
  report("100,000 calls worked through", whole.floodMs, "ms", whole.floodMs > 0, "all shown");
  report("SIGTERM to exit in the middle of the flood", cut.exitMs, "ms",
         cut.exitMs >= 0 && cut.exitMs < 2000, "< 2000 ms");
  report("SIGTERM to exit after the flood", whole.exitMs, "ms",
         whole.exitMs >= 0 && whole.exitMs < 2000, "< 2000 ms");
  report("badge change to the device file, p99", bench::percentile(saving.toDisk, 0.99), "ms",
         bench::percentile(saving.toDisk, 0.99) < 250, "< 250 ms");
  // A missed goal is a finding printed above; only a run that could not measure fails.
  return 0;
}
