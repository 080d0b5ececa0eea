// The start of `corvel --desktop` (its own window under Xvfb with a window manager and a session
// bus) against the headless start, in the same run: from the program's start to its `ready` and
// to the page's load, the median of a few starts each, and the ratio.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "bench/BenchCommon.h"
#include "support/HostProcess.h"
#include "support/VirtualDisplay.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 3;

struct Start {
  double ready = -1, loaded = -1;  // seconds
};

Start startOnce(const fs::path& device, bool desktop) {
  std::vector<std::string> args{"--json", "--bundle",
                                (fs::path(CORVEL_SOURCE_DIR) / "app").string(), "--device",
                                device.string()};
  if (desktop) args.push_back("--desktop");
  auto begin = Clock::now();
  HostProcess host(CORVEL_BINARY, args);
  auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - begin).count(); };
  Start s;
  auto is = [](const char* name) {
    return [name](const nlohmann::json& j) { return j.value("event", "") == name; };
  };
  if (host.waitFor(is("ready"), std::chrono::seconds(60))) s.ready = seconds();
  if (host.waitFor(is("page-loaded"), std::chrono::seconds(60))) s.loaded = seconds();
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main() {
  std::string pattern = "/tmp/bench-desktop-start-XXXXXX";
  const fs::path root = ::mkdtemp(pattern.data());
  ::setenv("CORVEL_SETTING_StoreLookupURL", "http://127.0.0.1:9/lookup", 1);
  VirtualDisplay desktop({.windowManager = true, .sessionBus = true});
  if (!desktop.ready()) {
    std::fprintf(stderr, "bench_desktop_start: %s\n", desktop.error().c_str());
    return 1;
  }
  std::vector<double> headlessReady, headlessLoaded, desktopReady, desktopLoaded;
  for (int i = 0; i < kRuns; ++i) {
    // Alternated, so that a machine busy for a while weighs on both.
    ::unsetenv("DISPLAY");
    auto h = startOnce(root / ("headless-" + std::to_string(i)), false);
    for (const auto& entry : desktop.environment()) {
      auto eq = entry.find('=');
      ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    auto d = startOnce(root / ("desktop-" + std::to_string(i)), true);
    headlessReady.push_back(h.ready);
    headlessLoaded.push_back(h.loaded);
    desktopReady.push_back(d.ready);
    desktopLoaded.push_back(d.loaded);
  }
  bool ok = true;
  double hr = median(headlessReady), hl = median(headlessLoaded);
  double dr = median(desktopReady), dl = median(desktopLoaded);
  ok &= report("headless start to ready (median)", hr * 1000, "ms", hr > 0, "measured");
  ok &= report("headless start to page loaded (median)", hl * 1000, "ms", hl > 0, "measured");
  ok &= report("--desktop start to ready (median)", dr * 1000, "ms", dr > 0, "measured");
  ok &= report("--desktop start to page loaded (median)", dl * 1000, "ms", dl > 0, "measured");
  ok &= report("--desktop / headless, to page loaded", hl > 0 ? dl / hl : -1, "x",
               hl > 0 && dl > 0 && dl / hl < 2.0, "< 2");
  fs::remove_all(root);
  return ok ? 0 : 1;
}
