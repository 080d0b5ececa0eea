// The device panel against the browser without it, in the same run:
// - frames a second of the phone's picture in the panel while the page animates, against the
//   screencast frames a bare debugging client gets from a browser showing the same page;
// - the delay from a click to the page's click event, through the panel (the person's browser,
//   the panel's socket, the host's tap) against a click dispatched straight into a page.
// Times of both sides are taken the same way: the wall clock just before the mouse button goes
// up, and the page's own wall clock in its click handler.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchCommon.h"
#include "BrowserSide.h"
#include "e2e/panel/PersonBrowser.h"
#include "support/HostProcess.h"
#include "support/LoopbackHttpServer.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kClicks = 40;
// Apart enough that two taps never make a double tap, even when one is late.
constexpr auto kClickGap = std::chrono::milliseconds(350);
constexpr auto kFrameWindow = std::chrono::seconds(6);

const char* const kPage = R"(<!DOCTYPE html><html><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, user-scalable=no">
<style>
#spin { width: 160px; height: 160px; margin: 30px auto; border-radius: 20px;
        background: linear-gradient(45deg, #f06, #09f); animation: spin 1s linear infinite; }
@keyframes spin { to { transform: rotate(360deg); } }
#hit { display: block; width: 100%; height: 220px; font-size: 28px; }
</style><script src="shell.js"></script></head><body>
<div id="spin"></div><p id="tick">0</p><button id="hit">click here</button>
<script>
  window.clicks = [];
  window.downs = [];  // the first event of each press: pointerdown, from a mouse or a finger
  var n = 0;
  (function frame() { document.getElementById('tick').textContent = ++n; requestAnimationFrame(frame); })();
  document.getElementById('hit').addEventListener('pointerdown', function () {
    downs.push(performance.timeOrigin + performance.now());
  });
  document.getElementById('hit').addEventListener('click', function () {
    clicks.push(performance.timeOrigin + performance.now());
  });
</script></body></html>)";

double wallMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

struct Figures {
  double fps = 0;
  std::vector<double> delays;  // ms, the release to the page's click
  std::vector<double> first;   // ms, what sets the gesture off to the page's pointerdown
  // ms, a console tap's line sent to the page's pointerdown, without a panel (idle) and while
  // the panel's picture streams
  std::vector<double> consoleIdle, consoleFirst;
};

// Delays from each release to the page's click, pairing them in order; the page's times as
// JSON text (an array of numbers).
std::vector<double> delays(const std::vector<double>& released, const std::string& pageTimes) {
  std::vector<double> out;
  auto times = json::parse(pageTimes, nullptr, false);
  if (!times.is_array() || times.size() != released.size()) {
    std::fprintf(stderr, "clicks: %zu sent, page saw %s\n", released.size(), pageTimes.c_str());
    return out;
  }
  for (std::size_t i = 0; i < released.size(); ++i)
    if (times[i].is_number()) out.push_back(times[i].get<double>() - released[i]);
  return out;
}

// Taps the point through the host's console; each line's sending to the page's pointerdown.
std::vector<double> consoleTaps(HostProcess& host, double x, double y) {
  host.eval("downs.length = 0; clicks.length = 0; 1");
  std::vector<double> sent;
  for (int i = 0; i < kClicks; ++i) {
    sent.push_back(wallMs());
    host.send({{"cmd", "tap"}, {"x", x}, {"y", y}});
    std::this_thread::sleep_for(kClickGap);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto out = delays(sent, host.eval("JSON.stringify(downs)"));
  host.eval("downs.length = 0; clicks.length = 0; 1");
  return out;
}

// A bare client on a browser that shows the page at the phone's size: screencast frames as
// they come (each acknowledged), and clicks dispatched into the page.
Figures bare(const fs::path& root, const std::string& url) {
  std::atomic<int> frames{0};
  PersonBrowser* self = nullptr;
  std::atomic<bool> ready{false};
  auto phone = PersonBrowser::start(
      root, {375, 667, 2, true}, "bare",
      [&](const std::string& method, const json& params, const std::string&) {
        if (method != "Page.screencastFrame" || !ready.load()) return;
        ++frames;
        self->post("Page.screencastFrameAck", {{"sessionId", params.value("sessionId", 0)}});
      });
  if (!phone->ready()) {
    std::fprintf(stderr, "bare browser: %s\n", phone->error().c_str());
    std::exit(1);
  }
  self = phone.get();
  ready = true;
  phone->navigate(url);
  phone->waitFor("document.readyState == 'complete'");
  Figures f;
  phone->call("Page.startScreencast", {{"format", "jpeg"}, {"quality", 80}, {"everyNthFrame", 1}});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int before = frames.load();
  const auto from = Clock::now();
  std::this_thread::sleep_for(kFrameWindow);
  f.fps = (frames.load() - before) / std::chrono::duration<double>(Clock::now() - from).count();
  phone->call("Page.stopScreencast");

  auto at = phone->centreOf("#hit");
  std::vector<double> pressed, released;
  for (int i = 0; i < kClicks && at; ++i) {
    pressed.push_back(wallMs());
    phone->press(*at);
    released.push_back(wallMs());
    phone->release(*at);
    std::this_thread::sleep_for(kClickGap);
  }
  auto text = [](const std::optional<json>& v) {
    return v && v->is_string() ? v->get<std::string>() : "";
  };
  f.delays = delays(released, text(phone->evaluate("JSON.stringify(clicks)")));
  f.first = delays(pressed, text(phone->evaluate("JSON.stringify(downs)")));
  ready = false;
  return f;
}

// The host with its panel on the same page, and a person's browser on the panel.
Figures throughPanel(const fs::path& root, const fs::path& bundle) {
  HostProcess host(CORVEL_BINARY,
                   HostProcess::consoleArguments(bundle, root / "device", {"--panel"}));
  auto announced = host.waitFor([](const json& j) { return j.value("event", "") == "panel"; });
  if (!announced) {
    std::fprintf(stderr, "no panel: %s\n", host.standardError().c_str());
    std::exit(1);
  }
  Figures f;
  auto deadline = Clock::now() + std::chrono::seconds(30);
  while (host.eval("String(document.readyState == 'complete' && !!window.clicks)") != "true" &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

  // Where the page's button is.
  const std::string r = "document.getElementById('hit').getBoundingClientRect()";
  const double x = std::stod(host.eval(r + ".left + " + r + ".width / 2"));
  const double y = std::stod(host.eval(r + ".top + " + r + ".height / 2"));
  f.consoleIdle = consoleTaps(host, x, y);

  auto person = PersonBrowser::start(root, {}, "person");
  if (!person->ready()) {
    std::fprintf(stderr, "person's browser: %s\n", person->error().c_str());
    std::exit(1);
  }
  person->navigate(announced->value("url", ""));
  person->waitFor("window.corvelPanel && corvelPanel.frames > 0 && corvelPanel.viewport");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int before = person->evaluate("corvelPanel.frames")->get<int>();
  const auto from = Clock::now();
  std::this_thread::sleep_for(kFrameWindow);
  const int after = person->evaluate("corvelPanel.frames")->get<int>();
  f.fps = (after - before) / std::chrono::duration<double>(Clock::now() - from).count();

  // Where the page's button is in the panel's picture.
  auto picture = person->evaluate(
      "(function(){var r=document.getElementById('picture').getBoundingClientRect();"
      "var v=corvelPanel.viewport;return [r.left,r.top,r.width/v.width,r.height/v.height];})()");
  if (!picture || !picture->is_array()) std::exit(1);
  const PersonBrowser::Point at{(*picture)[0].get<double>() + x * (*picture)[2].get<double>(),
                                (*picture)[1].get<double>() + y * (*picture)[3].get<double>()};
  std::vector<double> released;
  for (int i = 0; i < kClicks; ++i) {
    person->press(at);
    released.push_back(wallMs());
    person->release(at);
    std::this_thread::sleep_for(kClickGap);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  f.delays = delays(released, host.eval("JSON.stringify(clicks)"));
  // The panel taps when the mouse button goes up: the finger touches the page after that.
  f.first = delays(released, host.eval("JSON.stringify(downs)"));
  // The same tap as a console line, without the panel's socket: where the time goes.
  f.consoleFirst = consoleTaps(host, x, y);
  return f;
}

}  // namespace

int main() {
  const fs::path root = benchScratchDevice("corvel-bench-panel");
  const fs::path bundle = root / "panel-bundle";
  const std::string shell = slurp(fs::path(CORVEL_SOURCE_DIR) / "app" / "www" / "shell.js");
  write(bundle / "www" / "index.html", kPage);
  write(bundle / "www" / "shell.js", shell);
  write(bundle / "Info.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>CFBundleIdentifier</key><string>com.corvel.bench</string></dict></plist>");
  write(bundle / "Settings.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>StoreLookupURL</key><string>http://127.0.0.1:9/lookup?id=1</string></dict></plist>");
  LoopbackHttpServer server;
  server.route("/", {.headers = {{"Content-Type", "text/html"}}, .body = kPage});
  server.route("/shell.js", {.headers = {{"Content-Type", "text/javascript"}}, .body = shell});

  const Figures base = bare(root, server.url("/"));
  const Figures panel = throughPanel(root, bundle);
  fs::remove_all(root);

  std::printf(
      "picture while the page animates: panel %.1f frames/s, bare screencast %.1f frames/s\n",
      panel.fps, base.fps);
  std::printf(
      "click to the page's event: panel median %.2f ms p99 %.2f ms (%zu clicks), "
      "direct median %.2f ms p99 %.2f ms (%zu clicks)\n",
      bench::median(panel.delays), bench::percentile(panel.delays, 0.99), panel.delays.size(),
      bench::median(base.delays), bench::percentile(base.delays, 0.99), base.delays.size());
  std::printf(
      "release to the page's first event (pointerdown): panel median %.2f ms p99 %.2f ms, "
      "direct (from the press) median %.2f ms p99 %.2f ms\n",
      bench::median(panel.first), bench::percentile(panel.first, 0.99), bench::median(base.first),
      bench::percentile(base.first, 0.99));
  std::printf(
      "console tap line to the page's pointerdown: no panel open median %.2f ms p99 %.2f ms; "
      "panel open median %.2f ms p99 %.2f ms\n",
      bench::median(panel.consoleIdle), bench::percentile(panel.consoleIdle, 0.99),
      bench::median(panel.consoleFirst), bench::percentile(panel.consoleFirst, 0.99));
  const double firstRatio = bench::median(panel.first) / bench::median(base.first);
  report("first page event through the panel / direct, median", firstRatio, "x", firstRatio <= 10,
         "<= 10x");
  // A missed goal is a printed finding; only figures that could not be measured fail the run.
  const bool measured = !panel.delays.empty() && !base.delays.empty() && base.fps > 0;
  const double fpsRatio = base.fps > 0 ? panel.fps / base.fps : 0;
  report("panel picture frames/s / bare screencast frames/s", fpsRatio, "x", fpsRatio >= 0.5,
         ">= 0.5x");
  const double medianRatio = bench::median(panel.delays) / bench::median(base.delays);
  report("click to event through the panel / direct, median", medianRatio, "x", medianRatio <= 10,
         "<= 10x");
  const double p99Ratio =
      bench::percentile(panel.delays, 0.99) / bench::percentile(base.delays, 0.99);
  report("click to event through the panel / direct, p99", p99Ratio, "x", p99Ratio <= 10, "<= 10x");
  return measured ? 0 : 1;
}
