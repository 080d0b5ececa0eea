// The web view's costs, each against a baseline measured in the same run:
//   start-up   host start to the start page's load event  vs  bare headless browser, page from disk
//   bridge     page call -> native -> callback in the page  vs  a bare evaluate round trip
//              (and the same crossings started natively, timed at microsecond resolution)
//   requests   200 images of ~50 KB through the hook        vs  the same page with no interception
// Prints the figures and the ratios; goals: start-up <= 1.2x, bridge median <= 0.3 ms and
// p99 <= 2 ms, requests <= 1.15x.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/BrowserSide.h"
#include "host/ChromiumBrowser.h"
#include "host/ChromiumWebView.h"
#include "host/DevToolsPipe.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"
#include "support/ImageFixtures.h"
#include "support/LoopbackHttpServer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path root;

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
  auto o = bench::browserOptions(root, name, false);
  auto launched = ChromiumProcess::launch(o.process);
  if (!launched) {
    std::fprintf(stderr, "start failed: %s\n", launched.error().c_str());
    std::exit(1);
  }
  auto process = launched.take();
  DevToolsPipe pipe(process->takeCommandFd(), process->takeReplyFd());
  std::mutex m;
  std::condition_variable cv;
  std::string session;
  bool loaded = false;
  pipe.start([&](const std::string& method, const nlohmann::json& params, const std::string& s) {
    std::lock_guard lock(m);
    if (method == "Target.attachedToTarget" && session.empty() &&
        params["targetInfo"].value("type", "") == "page")
      session = params.value("sessionId", "");
    if (method == "Page.loadEventFired" && s == session) loaded = true;
    cv.notify_all();
  });
  pipe.call("Target.setAutoAttach",
            {{"autoAttach", true}, {"waitForDebuggerOnStart", false}, {"flatten", true}});
  std::string s;
  {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return !session.empty(); });
    s = session;
  }
  pipe.send("Page.enable", nlohmann::json::object(), s);
  pipe.send("Page.navigate", {{"url", "file://" + (root / "www" / "index.html").string()}}, s);
  {
    std::unique_lock lock(m);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return loaded; });
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  pipe.call("Browser.close");
  process->waitForExit(std::chrono::seconds(10));
  return ms;
}

void bridge() {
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
  // The native action: answer the page's callback at once, as the shell answers a plugin's
  // result (without waiting for the script's own result).
  int answered = 0;
  view->setScriptMessageHandler([weak, &answered](const std::string& message) {
    if (auto v = weak.lock()) v->evaluateJavaScriptWithoutWaiting("window.answer(" + message + ")");
    ++answered;
  });
  view->loadRequest(
      *NSURLRequest::requestWithURL(NSURL::URLWithString("http://app.localhost/bridge.html")));
  RunLoop::main().runUntil([&] { return delegate->finished > 0; }, std::chrono::seconds(30));
  view->stringByEvaluatingJavaScriptFromString("window.run(1000); 1");
  // The loop only waits: asking the page whether it is done would hold the main thread in an
  // evaluation just when the next call arrives, and measure that instead of the bridge.
  RunLoop::main().runUntil([&] { return answered >= 1000; }, std::chrono::seconds(120));
  auto samples = nlohmann::json::parse(
      view->stringByEvaluatingJavaScriptFromString("JSON.stringify(window.samples)"));
  std::vector<double> trip = samples.get<std::vector<double>>();
  std::vector<double> evaluate;
  for (int i = 0; i < 1000; ++i) {
    auto t0 = Clock::now();
    view->stringByEvaluatingJavaScriptFromString("1");
    evaluate.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  // The same two crossings started from our side, timed here at microsecond resolution (the
  // page's clock is coarsened to 100 us): a script sent to the page that calls the bridge.
  std::vector<double> crossing;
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
  std::printf("bridge round trip (1000 calls): median %.3f ms, p99 %.3f ms (goal <= 0.3 / 2 ms)\n",
              bench::median(trip), bench::percentile(trip, 0.99));
  std::printf(
      "  baseline evaluate round trip: median %.3f ms, p99 %.3f ms; ratio of medians %.2fx\n",
      bench::median(evaluate), bench::percentile(evaluate, 0.99),
      bench::median(trip) / bench::median(evaluate));
  std::printf(
      "  native -> page -> native (1000 calls, timed natively): median %.3f ms, p99 %.3f ms; "
      "ratio of medians to the evaluate round trip %.2fx\n",
      bench::median(crossing), bench::percentile(crossing, 0.99),
      bench::median(crossing) / bench::median(evaluate));
  view.reset();
  browser->close();
}

void startup() {
  // Warm-up so that neither side pays for the first start of the binary from disk.
  bareStartup("warm");
  std::vector<double> host, bare;
  for (int i = 0; i < 3; ++i) {
    bare.push_back(bareStartup("bare" + std::to_string(i)));
    host.push_back(hostStartup("host" + std::to_string(i)));
  }
  std::printf("start-up to load event: host %.0f ms, bare browser %.0f ms: %.2fx (goal <= 1.2x)\n",
              bench::median(host), bench::median(bare), bench::median(host) / bench::median(bare));
}

// The page and its images come from the loopback server on both sides: the only difference is
// the hook, every request paused and continued, against no interception.
void images(LoopbackHttpServer& server, std::size_t imageBytes) {
  bench::BrowserSide hooked(root, "hooked", true), plain(root, "plain", false);
  int run = 0;
  auto load = [&](bench::BrowserSide& side) {
    return side.load(server.url("/images.html"), "?run=" + std::to_string(run++));
  };
  load(hooked);  // warm-up: each side's first load also starts its renderer
  load(plain);
  for (int i = 0; i < 7; ++i) {
    plain.times.push_back(load(plain));
    hooked.times.push_back(load(hooked));
  }
  std::printf(
      "200 images of %zu KB: through the hook %.0f ms, no interception %.0f ms: %.2fx (goal <= "
      "1.15x; medians of %zu loads)\n",
      imageBytes / 1024, bench::median(hooked.times), bench::median(plain.times),
      bench::median(hooked.times) / bench::median(plain.times), hooked.times.size());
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
  std::ofstream(root / "www" / "bridge.html") << R"(<script>
    var samples = [], started = 0, left = 0; window.done = false;
    window.answer = function () {
      samples.push(performance.now() - started);
      if (--left > 0) setTimeout(next, 0); else window.done = true;
    };
    function next() { started = performance.now(); __shellBridge('0'); }
    window.run = function (n) { left = n; next(); };
  </script>)";

  LoopbackHttpServer server;
  // Real pictures of about 50 KB, so that the page decodes what it loads as a page would.
  std::string image;
  for (std::uint32_t side = 128; image.size() < 50 * 1024; side += 16)
    image = fixtures::asString(fixtures::jpeg(side, side, 92));
  for (int i = 0; i < 200; ++i)
    server.route("/img" + std::to_string(i) + ".jpg",
                 {.headers = {{"Content-Type", "image/jpeg"}}, .body = image});
  // Each load asks for its own image URLs (the run's query), so no load finds a cached one.
  server.route("/images.html", {.handler = [&server](const LoopbackHttpServer::Request& r) {
                 std::string query =
                     r.target.substr(r.target.find('?') == std::string::npos ? r.target.size()
                                                                             : r.target.find('?'));
                 std::vector<std::string> urls;
                 for (int i = 0; i < 200; ++i)
                   urls.push_back(server.url("/img" + std::to_string(i) + ".jpg") + query);
                 const std::string html = bench::timedImagesPage(urls);
                 return LoopbackHttpServer::Route{
                     .headers = {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}},
                     .body = html};
               }});

  if (wanted("startup")) startup();
  if (wanted("bridge")) bridge();
  if (wanted("images")) images(server, image.size());
  fs::remove_all(root);
  return 0;
}
