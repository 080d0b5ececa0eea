// The host program against the bare browser, each from a fresh device and profile, in one run:
//   first load   a page of 1,000 images of ~50 KB from the loopback server, through the host (its
//                app, URL cache and image loader) vs the bare browser loading the same page from
//                disk with the same images from the same server; the page's own time to its load
//   downloads    how often that server was asked for each image during the host's first load,
//                counted until the copies the URL cache fetches in the background are done
//   processor    the host process's own processor time (from /proc) per image, 5,000 images
//                against 1,000: a cost per image that grows with the images cached shows here
//   start-up     the program's start to its start page's load event vs the bare browser's launch
//                to the same page's load event, from disk
// Prints each figure with its goal, and MISSED where the goal is not met; a miss is a finding, so
// the exit status is non-zero only when a figure could not be measured.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BareBrowser.h"
#include "bench/BenchCommon.h"
#include "bench/BrowserSide.h"
#include "support/HostProcess.h"
#include "support/ImageFixtures.h"
#include "support/LoopbackHttpServer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 3;       // of each side at 1,000 images
constexpr int kLargeRuns = 2;  // of the host at 5,000
constexpr int kSmall = 1000, kLarge = 5000;
constexpr auto kLoadWithin = std::chrono::seconds(180);

double msSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The user and system time of one process (not its children), in seconds; -1 when it is gone.
double processorSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: the fields start after the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Fields 3 to 13 (state ... cmajflt), then utime and stime (14 and 15).
  for (int i = 3; i <= 13 && fields >> field; ++i) {
  }
  unsigned long long user = 0, system = 0;
  if (!(fields >> user >> system)) return -1;
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::string pageName(int images) {
  return "first-" + std::to_string(images) + ".html";
}

struct Bench {
  fs::path root, bundle;
  LoopbackHttpServer server;
  // Every request the server had for an image, whoever asked.
  std::shared_ptr<std::atomic<std::size_t>> imageRequests =
      std::make_shared<std::atomic<std::size_t>>(0);
  int devices = 0;
  bool measured = true;  // every load finished

  // Waits until the server has had no image request, and the process (when given) has used
  // almost no processor time, for a while: the URL cache's copies, fetched and stored in the
  // background after the page has loaded, are then all done.
  void waitForQuiet(pid_t pid = -1) {
    const auto until = Clock::now() + std::chrono::seconds(180);
    std::size_t seen = imageRequests->load();
    double used = pid > 0 ? processorSeconds(pid) : 0;
    auto still = Clock::now();
    while (Clock::now() < until && Clock::now() - still < std::chrono::seconds(2)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const double now = pid > 0 ? processorSeconds(pid) : 0;
      // A quarter of a second holds 25 ticks of 10 ms: idle threads and timers stay under 3.
      if (imageRequests->load() != seen || now - used > 0.03) {
        seen = imageRequests->load();
        still = Clock::now();
      }
      used = now;
    }
  }

  struct HostRun {
    double startMs = -1, loadMs = -1, processor = -1;
    std::size_t downloads = 0;
  };

  // One start of the program on a fresh device; with `images`, then the page of that many.
  HostRun host(int images) {
    const fs::path device = root / ("device-" + std::to_string(devices++));
    HostRun run;
    {
      const auto t0 = Clock::now();
      HostProcess host(CORVEL_BINARY, HostProcess::consoleArguments(bundle, device));
      auto loaded = [](const std::string& suffix) {
        return [suffix](const nlohmann::json& j) {
          const std::string url = j.value("url", "");
          return j.value("event", "") == "page-loaded" && url.size() >= suffix.size() &&
                 url.compare(url.size() - suffix.size(), suffix.size(), suffix) == 0;
        };
      };
      if (!host.waitFor(loaded("/index.html"), std::chrono::seconds(60))) {
        std::printf("bench_first_load: the host's start page never loaded\n");
        measured = false;
        return run;
      }
      run.startMs = msSince(t0);
      if (images > 0) {
        // The start page's own work settles first, so that only the images' is counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double before = processorSeconds(host.pid());
        const std::size_t asked = imageRequests->load();
        const std::size_t from = host.lineCount();
        host.command({{"cmd", "eval"}, {"script", "location.href = '" + pageName(images) + "'"}});
        if (host.waitFor(loaded("/" + pageName(images)), kLoadWithin, from)) {
          run.loadMs = std::strtod(host.eval("String(window.elapsed)").c_str(), nullptr);
        }
        waitForQuiet(host.pid());
        run.processor = processorSeconds(host.pid()) - before;
        run.downloads = imageRequests->load() - asked;
        if (run.loadMs <= 0) {
          std::printf("bench_first_load: the host never loaded %d images\n", images);
          measured = false;
        }
      }
    }
    std::error_code ec;
    fs::remove_all(device, ec);
    return run;
  }

  // The bare browser's start to the start page's load event, with a fresh profile; with
  // `images`, then the page's own time to its load event for that page.
  std::pair<double, double> bare(int images) {
    const std::string name = "bare-" + std::to_string(devices++);
    const auto t0 = Clock::now();
    double startMs = -1, loadMs = -1;
    {
      bench::BareBrowser browser(root, name);
      if (browser.loadFile(bundle / "www" / "index.html")) startMs = msSince(t0);
      if (images > 0) {
        if (browser.loadFile(bundle / "www" / pageName(images), kLoadWithin))
          loadMs = std::strtod(browser.evaluate("String(window.elapsed)").c_str(), nullptr);
        waitForQuiet();
      }
    }
    if (startMs <= 0 || (images > 0 && loadMs <= 0)) {
      std::printf("bench_first_load: the bare browser never loaded its page\n");
      measured = false;
    }
    std::error_code ec;
    fs::remove_all(root / ("profile-" + name), ec);
    return {startMs, loadMs};
  }
};

double least(const std::vector<double>& v) {
  return v.empty() ? -1 : *std::min_element(v.begin(), v.end());
}

}  // namespace

int main() {
  // Each figure as it comes, also when a pipe takes the output.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ns::LogSettings::setEchoToStandardError(false);
  ::setenv("CORVEL_SETTING_StoreLookupURL", "http://127.0.0.1:9/lookup", 1);
  std::string pattern = "/tmp/bench-first-load-XXXXXX";
  Bench b;
  b.root = ::mkdtemp(pattern.data());
  b.bundle = b.root / "bundle";
  fs::copy(fs::path(CORVEL_SOURCE_DIR) / "app", b.bundle, fs::copy_options::recursive);

  // Real pictures of about 50 KB, each under a URL of its own that ends in its suffix, as a page's
  // pictures do, so that the URL cache takes them for images. Every device and profile is new, so
  // every load is a first one.
  std::string image;
  for (std::uint32_t side = 128; image.size() < 50 * 1024; side += 16)
    image = fixtures::asString(fixtures::jpeg(side, side, 92));
  const auto picture = std::make_shared<const std::string>(std::move(image));
  std::vector<std::string> urls;
  for (int i = 0; i < kLarge; ++i) {
    const std::string path = "/img/" + std::to_string(i) + ".jpg";
    b.server.route(
        path, {.handler = [picture, counter = b.imageRequests](const LoopbackHttpServer::Request&) {
          ++*counter;
          return LoopbackHttpServer::Route{.headers = {{"Content-Type", "image/jpeg"}},
                                           .body = *picture};
        }});
    urls.push_back(b.server.url(path));
  }
  for (int images : {kSmall, kLarge})
    std::ofstream(b.bundle / "www" / pageName(images))
        << bench::timedImagesPage(std::vector<std::string>(urls.begin(), urls.begin() + images));

  // Warm-up: neither side pays for the first start of its binaries from disk.
  b.bare(0);
  b.host(0);

  std::vector<double> hostStart, bareStart, hostLoad, bareLoad, downloads, perImageSmall,
      perImageLarge;
  // Alternated, so that a busy moment of the machine weighs on both sides.
  for (int i = 0; i < kRuns; ++i) {
    const auto [start, load] = b.bare(kSmall);
    std::printf("  bare browser: start %.0f ms, %d images %.0f ms\n", start, kSmall, load);
    bareStart.push_back(start);
    bareLoad.push_back(load);
    const auto run = b.host(kSmall);
    hostStart.push_back(run.startMs);
    hostLoad.push_back(run.loadMs);
    downloads.push_back(static_cast<double>(run.downloads) / kSmall);
    perImageSmall.push_back(run.processor / kSmall);
    std::printf("  host: start %.0f ms, %d images %.0f ms, %zu downloads, %.2f s of processor\n",
                run.startMs, kSmall, run.loadMs, run.downloads, run.processor);
  }
  for (int i = 0; i < kLargeRuns; ++i) {
    const auto run = b.host(kLarge);
    perImageLarge.push_back(run.processor / kLarge);
    std::printf("  host: %d images %.0f ms, %zu downloads, %.2f s of processor\n", kLarge,
                run.loadMs, run.downloads, run.processor);
  }

  const double hl = bench::median(hostLoad), bl = bench::median(bareLoad);
  std::printf(
      "first load of %d images of %zu KB: host %.0f ms, bare browser %.0f ms (medians of %d)\n",
      kSmall, picture->size() / 1024, hl, bl, kRuns);
  report("first load, 1,000 images, host / bare browser", hl / bl, "x", hl / bl <= 1.3, "<= 1.3x");
  const double perImage = bench::median(downloads);
  report("downloads per image on a first load (the server's count)", perImage, "", perImage <= 1.0,
         "1");
  const double small = least(perImageSmall), large = least(perImageLarge);
  std::printf(
      "host processor time per image: %.2f ms at %d images, %.2f ms at %d (least of %d and %d "
      "runs)\n",
      small * 1000, kSmall, large * 1000, kLarge, kRuns, kLargeRuns);
  report("host processor time per image, 5,000 / 1,000 images", large / small, "x",
         large / small <= 1.1, "<= 1.1x");
  const double hs = bench::median(hostStart), bs = bench::median(bareStart);
  std::printf("start-up to the start page's load event: program %.0f ms, bare browser %.0f ms\n",
              hs, bs);
  report("start-up to the page's load event, program / bare browser", hs / bs, "x", hs / bs <= 1.05,
         "<= 1.05x");

  std::error_code ec;
  fs::remove_all(b.root, ec);
  return b.measured ? 0 : 1;
}
