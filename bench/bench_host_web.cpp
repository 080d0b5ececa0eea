// The web view's costs, each against a baseline measured in the same run:
//   start-up   host start to the start page's load event  vs  bare headless browser, page from disk
//   bridge     page call -> native -> callback in the page  vs  the same loop of a bare client
//              (a binding answered by an evaluate from the reader thread), timed natively
//              (the ratio is the goal: the bare loop alone takes half a millisecond here)
//   requests   200 images of ~50 KB through the hook, each      vs  the same page with no
//              asked of the app's URL cache on a first load         interception
//   floor      the same 200 images through a bare client that continues every paused request
//              from a pool of loading threads, as the host does: the protocol's own share
// Prints each figure with its goal, and MISSED where the goal is not met.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/AppCache.h"
#include "bench/BareBrowser.h"
#include "bench/BareFetchClient.h"
#include "bench/BenchCommon.h"
#include "bench/BrowserSide.h"
#include "host/chromium/ChromiumBrowser.h"
#include "host/chromium/ChromiumWebView.h"
#include "host/chromium/DevToolsPipe.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"
#include "support/ImageFixtures.h"
#include "support/LoopbackHttpServer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path root;

constexpr int kImages = 200;

std::string imagePath(int run, int image) {
  return "/r" + std::to_string(run) + "/img" + std::to_string(image) + ".jpg";
}

class Finish : public UIWebViewDelegate {
 public:
  void webViewDidFinishLoad(UIWebView&) override { ++finished; }
  int finished = 0;
};

// Host: start the browser with every hook, then load the start page through the web view.
double hostStartup(const std::string& name) {
  auto t0 = Clock::now();
  auto started = ChromiumBrowser::start(bench::browserOptions(root, name, true));
  if (!started) {
    std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
    std::exit(1);
  }
  auto browser = started.take();
  auto view = ChromiumWebView::make(browser, CGRectMake(0, 0, 375, 667));
  auto delegate = std::make_shared<Finish>();
  view->setDelegate(delegate);
  view->loadRequest(
      *NSURLRequest::requestWithURL(NSURL::URLWithString("http://app.localhost/index.html")));
  RunLoop::main().runUntil([&] { return delegate->finished > 0; }, std::chrono::seconds(30));
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  view.reset();
  browser->close();
  return ms;
}

// Bare: the browser with no hooks at all, loading the same file from disk.
double bareStartup(const std::string& name) {
  auto t0 = Clock::now();
  bench::BareBrowser bare(root, name);
  bare.loadFile(root / "www" / "index.html");
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Intervals between successive calls (ms), the first `warm` left out.
std::vector<double> intervals(const std::vector<Clock::time_point>& calls, std::size_t warm) {
  std::vector<double> out;
  for (std::size_t k = warm + 1; k < calls.size(); ++k)
    out.push_back(std::chrono::duration<double, std::milli>(calls[k] - calls[k - 1]).count());
  return out;
}

constexpr int kBridgeCalls = 1050, kBridgeWarmUp = 50;

// The floor: a bare client of the same browser, no app code. The page calls a binding; the
// reader thread answers each call at once with an evaluate that makes the page call again.
std::vector<double> bareBridgeLoop() {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Clock::time_point> calls;
  calls.reserve(kBridgeCalls);
  bench::BareBrowser bare(root, "bare-bridge", [&](DevToolsPipe& pipe, const std::string& session) {
    std::size_t count;
    {
      std::lock_guard lock(m);
      calls.push_back(Clock::now());
      count = calls.size();
    }
    if (count < kBridgeCalls)
      pipe.send("Runtime.evaluate", {{"expression", "window.answer(0)"}}, session);
    else
      cv.notify_all();
  });
  bare.pipe().call("Runtime.addBinding", {{"name", "__bare"}}, bare.session());
  bare.pipe().call("Runtime.enable", nlohmann::json::object(), bare.session());
  bare.loadFile(root / "www" / "bare.html");
  bare.pipe().send("Runtime.evaluate", {{"expression", "window.run(1)"}}, bare.session());
  std::unique_lock lock(m);
  cv.wait_for(lock, std::chrono::seconds(120), [&] { return calls.size() >= kBridgeCalls; });
  return intervals(calls, kBridgeWarmUp);
}

// The app's bridge: the page calls it, the web view hands the message to the main thread, which
// answers with a callback script as the shell answers a plugin's result.
std::vector<double> appBridgeLoop(std::vector<double>& evaluate, std::vector<double>& crossing) {
  auto started = ChromiumBrowser::start(bench::browserOptions(root, "bridge", true));
  if (!started) {
    std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
    std::exit(1);
  }
  auto browser = started.take();
  auto view = ChromiumWebView::make(browser, CGRectMake(0, 0, 375, 667));
  auto delegate = std::make_shared<Finish>();
  view->setDelegate(delegate);
  std::weak_ptr<ChromiumWebView> weak = view;
  std::vector<Clock::time_point> calls;
  calls.reserve(kBridgeCalls);
  view->setScriptMessageHandler([weak, &calls](const std::string& message) {
    calls.push_back(Clock::now());
    if (calls.size() >= kBridgeCalls) return;
    if (auto v = weak.lock()) v->evaluateJavaScriptWithoutWaiting("window.answer(" + message + ")");
  });
  view->loadRequest(
      *NSURLRequest::requestWithURL(NSURL::URLWithString("http://app.localhost/bridge.html")));
  RunLoop::main().runUntil([&] { return delegate->finished > 0; }, std::chrono::seconds(30));
  view->evaluateJavaScriptWithoutWaiting("window.run(1)");
  // The loop only waits: asking the page whether it is done would hold the main thread in an
  // evaluation just when the next call arrives, and measure that instead of the bridge.
  RunLoop::main().runUntil([&] { return calls.size() >= kBridgeCalls; }, std::chrono::seconds(120));
  for (int i = 0; i < 1000; ++i) {
    auto t0 = Clock::now();
    view->stringByEvaluatingJavaScriptFromString("1");
    evaluate.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  // The same two crossings started from our side: a script sent to the page that calls the
  // bridge.
  {
    Clock::time_point sent;
    bool arrived = false;
    view->setScriptMessageHandler([&](const std::string&) {
      crossing.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      arrived = true;
    });
    for (int i = 0; i < 1000; ++i) {
      arrived = false;
      sent = Clock::now();
      browser->sendToPage("Runtime.evaluate", {{"expression", "__shellBridge('1')"}}, {});
      RunLoop::main().runUntil([&] { return arrived; }, std::chrono::seconds(5));
    }
  }
  view.reset();
  browser->close();
  return intervals(calls, kBridgeWarmUp);
}

void bridge() {
  std::vector<double> evaluate, crossing;
  // Each side twice, interleaved, so that neither alone meets a busy moment of the machine.
  std::vector<double> bare = bareBridgeLoop(), app = appBridgeLoop(evaluate, crossing);
  for (double v : bareBridgeLoop()) bare.push_back(v);
  for (double v : appBridgeLoop(evaluate, crossing)) app.push_back(v);
  const double appMedian = bench::median(app), appP99 = bench::percentile(app, 0.99);
  const double bareMedian = bench::median(bare), bareP99 = bench::percentile(bare, 0.99);
  std::printf(
      "bridge, page-driven loop of %d calls (x2), timed natively: app median %.3f ms, p99 %.3f "
      "ms; bare binding-and-evaluate loop median %.3f ms, p99 %.3f ms\n",
      kBridgeCalls - kBridgeWarmUp, appMedian, appP99, bareMedian, bareP99);
  report("bridge round trip median / bare loop median", appMedian / bareMedian, "x",
         appMedian / bareMedian <= 1.1, "<= 1.1x");
  report("bridge round trip p99 / bare loop p99", appP99 / bareP99, "x", appP99 / bareP99 <= 1.1,
         "<= 1.1x");
  std::printf(
      "  (information) evaluate round trip: median %.3f ms, p99 %.3f ms; native -> page -> "
      "native: median %.3f ms, p99 %.3f ms\n",
      bench::median(evaluate), bench::percentile(evaluate, 0.99), bench::median(crossing),
      bench::percentile(crossing, 0.99));
}

void startup() {
  // Warm-up so that neither side pays for the first start of the binary from disk.
  bareStartup("warm");
  std::vector<double> host, bare;
  for (int i = 0; i < 3; ++i) {
    bare.push_back(bareStartup("bare" + std::to_string(i)));
    host.push_back(hostStartup("host" + std::to_string(i)));
  }
  std::printf("start-up to load event: host %.0f ms, bare browser %.0f ms\n", bench::median(host),
              bench::median(bare));
  const double ratio = bench::median(host) / bench::median(bare);
  report("start-up, host / bare browser", ratio, "x", ratio <= 1.05, "<= 1.05x");
}

// The page and its images come from the loopback server on every side: the hook, each image
// asked of the app's URL cache (every load names images of its own, so each is a first load: the
// cache misses and fetches its copies meanwhile); a bare client of the protocol pausing the same
// requests and continuing each from a loading thread as the host does (the floor); and no
// interception at all.
void images(LoopbackHttpServer& server, std::size_t imageBytes) {
  ns::Environment::setDeviceFolder(root / "device");
  const bench::AppCache app(root / "images");
  const auto& loader = app.loader;
  std::vector<int> hookedRuns;
  {
    bench::BrowserSide hooked(root, "hooked", true), plain(root, "plain", false);
    bench::BareFetchClient bare(root, "bare-continue", bench::BareFetchClient::continueAll);
    std::vector<double> bareTimes;
    int run = 0;
    const std::string page = server.url("/images.html");
    auto load = [&](bench::BrowserSide& side) {
      if (&side == &hooked) hookedRuns.push_back(run);
      return side.load(page, "?run=" + std::to_string(run++));
    };
    // Warm-up: each side's first load also starts its renderer.
    load(hooked);
    load(plain);
    bare.load(page, "?run=" + std::to_string(run++));
    hookedRuns.clear();
    for (int i = 0; i < 7; ++i) {
      plain.times.push_back(load(plain));
      bareTimes.push_back(bare.load(page, "?run=" + std::to_string(run++)));
      hooked.times.push_back(load(hooked));
    }
    const double hook = bench::median(hooked.times), floor = bench::median(bareTimes);
    std::printf(
        "200 images of %zu KB, each load a first one: through the hook and the URL cache %.0f ms, "
        "bare pause-and-continue %.0f ms, no interception %.0f ms (medians of %zu loads)\n",
        imageBytes / 1024, hook, floor, bench::median(plain.times), hooked.times.size());
    report("200 images, our hook / bare pause-and-continue", hook / floor, "x", hook / floor <= 1.1,
           "<= 1.1x");
    report("200 images, hook / no interception (for information)",
           hook / bench::median(plain.times), "x", true, "-");
    // The copies the cache fetched on its misses, before the browsers and the cache go.
    RunLoop::main().runUntil(
        [&] {
          return loader->imageDownloader()->activeCount() == 0 &&
                 loader->imageDownloader()->queuedCount() == 0;
        },
        std::chrono::seconds(60));
  }
  // Each image the hooked loads named, as often as the server was asked for it: once by the
  // browser, and once more for each copy the URL cache fetched on its miss.
  std::size_t asked = 0;
  for (int run : hookedRuns)
    for (int i = 0; i < kImages; ++i) asked += server.requestCount(imagePath(run, i));
  std::printf(
      "  the URL cache was asked: the server saw %.2f requests per image of the hook's "
      "loads\n",
      static_cast<double>(asked) / static_cast<double>(hookedRuns.size() * kImages));
  RunLoop::main().drain();
}

}  // namespace

int main(int argc, char** argv) {
  // Each part alone when named (startup, bridge, images); all of them otherwise.
  auto wanted = [&](const char* part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::string(argv[i]) == part) return true;
    return false;
  };
  ns::LogSettings::setEchoToStandardError(false);
  RunLoop::main().bindToCurrentThread();
  root = fs::temp_directory_path() / ("corvel-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "www");
  std::ofstream(root / "www" / "index.html")
      << "<!DOCTYPE html><meta name=viewport content='width=device-width'>"
         "<h1>start page</h1><p>hello</p>";
  // The page answers each callback by calling again, as a page that chains its plugin calls.
  for (const auto& [file, binding] :
       {std::pair{"bridge.html", "__shellBridge"}, std::pair{"bare.html", "__bare"}})
    std::ofstream(root / "www" / file)
        << "<script>window.answer = function () { setTimeout(function () { " << binding
        << "('0'); }, 0); }; window.run = function () { " << binding << "('0'); };</script>";

  LoopbackHttpServer server;
  // Real pictures of about 50 KB, so that the page decodes what it loads as a page would.
  std::string image;
  for (std::uint32_t side = 128; image.size() < 50 * 1024; side += 16)
    image = fixtures::asString(fixtures::jpeg(side, side, 92));
  const auto picture = std::make_shared<const std::string>(std::move(image));
  // Each load asks for image URLs of its own (paths named by the run's query), so that no load
  // finds an image the browser or the URL cache already has; the paths end in the image's
  // suffix, as a page's pictures do, so that the URL cache takes them for images.
  server.route(
      "/images.html", {.handler = [&server, picture](const LoopbackHttpServer::Request& r) {
        const auto q = r.target.find('?');
        const std::string query = q == std::string::npos ? "" : r.target.substr(q);
        const int run = std::atoi(query.substr(std::min(query.size(), std::size_t{5})).c_str());
        std::vector<std::string> urls;
        for (int i = 0; i < kImages; ++i) {
          server.route(imagePath(run, i),
                       {.handler = [picture](const LoopbackHttpServer::Request&) {
                         return LoopbackHttpServer::Route{
                             .headers = {{"Content-Type", "image/jpeg"}}, .body = *picture};
                       }});
          urls.push_back(server.url(imagePath(run, i)));
        }
        return LoopbackHttpServer::Route{
            .headers = {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}},
            .body = bench::timedImagesPage(urls)};
      }});

  if (wanted("startup")) startup();
  if (wanted("bridge")) bridge();
  if (wanted("images")) images(server, picture->size());
  fs::remove_all(root);
  return 0;
}
