// The WebKit engine against a bare client of the same engine, in one run on one display: a
// minimal web view of WebKitGTK with none of the host's pieces (no proxy, no extension, no
// bridge's scripts). Start-up to the page's load event, the bridge's round trip (median, p99)
// against a bare script message's, and a page of 200 images that are all the shared cache's
// hits against the same page loaded plainly from a loopback server.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>

#include "bench/BenchCommon.h"
#include "host/webkit/HeadlessSession.h"
#include "host/webkit/WebKitEngine.h"
#include "platform/foundation/NSCachedURLResponse.h"
#include "platform/foundation/NSURLCache.h"
#include "platform/foundation/NSURLResponse.h"
#include "support/ImageFixtures.h"
#include "support/LoopbackHttpServer.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStarts = 5;
constexpr int kImages = 200;
constexpr int kRounds = 500;

bool spinUntil(const std::function<bool()>& done, std::chrono::seconds deadline) {
  auto end = Clock::now() + deadline;
  guint tick = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && Clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A page that pings `kRounds` times, each ping once the answer to the last has come, then says
// "done". The page's clock is coarsened to a millisecond, so the UI times the round trips.
std::string roundTripPage(const std::string& send) {
  return "<!doctype html><script>let n = 0;"
         "window.reply = () => { if (++n === " +
         std::to_string(kRounds) + ") " + send + "('done'); else " + send +
         "('ping'); };"
         "addEventListener('load', () => setTimeout(() => " +
         send + "('ping'), 100));</script>";
}

// The UI's times between pings: each a full round trip (the answer out, the next ping in).
struct Trips {
  std::vector<double> ms;
  Clock::time_point last{};
  void ping() {
    auto now = Clock::now();
    if (last != Clock::time_point{})
      ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  }
  std::pair<double, double> figures() {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return {0, 0};
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
  }
};

std::string imagesPage(const LoopbackHttpServer& server) {
  std::string page = "<!doctype html>";
  for (int i = 0; i < kImages; ++i)
    page += "<img src='" + server.url("/i/" + std::to_string(i) + ".png") + "'>";
  return page;
}

class ChosenAnswers : public NSURLCache {
 public:
  std::map<std::string, Ref<NSData>> answers;
  Ref<NSCachedURLResponse> cachedResponseForRequest(const NSURLRequest& request) override {
    auto it = answers.find(request.URL()->absoluteString());
    if (it == answers.end()) return nullptr;
    auto response = std::make_shared<NSURLResponse>(request.URL(), std::string("image/png"),
                                                    it->second->length(), std::nullopt);
    return std::make_shared<NSCachedURLResponse>(response, it->second);
  }
};

// A bare view: a context, a view in a window, a script message handler that answers `reply()`.
struct Bare {
  GObjectRef<WebKitWebContext> context =
      GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
  GObjectRef<WebKitUserContentManager> content =
      GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  WebKitWebView* view = nullptr;
  bool loaded = false;
  std::string done;
  Trips trips;

  Bare() {
    webkit_user_content_manager_register_script_message_handler(content.get(), "bare");
    g_signal_connect(
        content.get(), "script-message-received::bare",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
          auto* bare = static_cast<Bare*>(self);
          GCharsRef text(jsc_value_to_string(webkit_javascript_result_get_js_value(r)));
          if (text.text() == "ping") {
            bare->trips.ping();
            webkit_web_view_evaluate_javascript(bare->view, "reply()", -1, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
          } else {
            bare->done = text.text();
          }
        }),
        this);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                        "user-content-manager", content.get(), nullptr));
    gtk_window_set_default_size(GTK_WINDOW(window), 390, 844);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<Bare*>(self)->loaded = true;
                     }),
                     this);
    gtk_widget_show_all(window);
  }
  ~Bare() {
    g_signal_handlers_disconnect_by_data(content.get(), this);
    g_signal_handlers_disconnect_by_data(view, this);
    gtk_widget_destroy(window);
  }
  bool load(const std::string& url) {
    webkit_web_view_load_uri(view, url.c_str());
    return spinUntil([&] { return loaded; }, std::chrono::seconds(60));
  }
};

struct Recorder : WebKitEngine::Listener {
  std::weak_ptr<WebKitEngine> engine;
  bool loaded = false;
  std::string done;
  Trips trips;
  void bridgeMessage(std::string payload, std::uint64_t document) override {
    if (payload == "ping") {
      trips.ping();
      if (auto e = engine.lock()) e->evaluateInDocument("reply()", document);
    } else {
      done = payload;
    }
  }
  void loadFinished() override { loaded = true; }
  void loadFailed(const std::string& url, const std::string& errorText) override {
    std::fprintf(stderr, "%s failed: %s\n", url.c_str(), errorText.c_str());
  }
};

struct Run {
  std::shared_ptr<WebKitEngine> engine;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  bool load(const std::string& url) {
    engine->load(url);
    return spinUntil([&] { return recorder->loaded; }, std::chrono::seconds(60));
  }
  ~Run() {
    if (engine) engine->close();
  }
};

std::unique_ptr<Run> startEngine(const std::shared_ptr<HeadlessSession>& session,
                                 const std::filesystem::path& root, const std::string& name) {
  WebKitEngine::Options o;
  o.screen.width = 390;
  o.screen.height = 844;
  o.webContentFolder = root / "bundle" / "www";
  o.dataFolder = root / name;
  o.session = session;
  auto started = WebKitEngine::start(o);
  if (!started) {
    std::fprintf(stderr, "the engine did not start: %s\n", started.error().c_str());
    return nullptr;
  }
  auto run = std::make_unique<Run>();
  run->engine = started.take();
  run->recorder->engine = run->engine;
  run->engine->setListener(run->recorder);
  return run;
}

int cannotMeasure(const char* what) {
  std::fprintf(stderr, "could not measure: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  // Not benchScratchDevice: the engine runs GLib's default main context on this thread, which the
  // platform's run loop must not be bound to.
  ns::LogSettings::setEchoToStandardError(std::getenv("BENCH_WEBKIT_LOG") != nullptr);
  std::string pattern = "/tmp/bench-webkit-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern.data());
  std::filesystem::create_directories(root / "bundle" / "www");
  ::unsetenv("DISPLAY");
  HeadlessSession::Options sessionOptions;
  sessionOptions.width = sessionOptions.height = 1800;
  auto session = HeadlessSession::start(sessionOptions);
  if (!session) {
    std::fprintf(stderr, "no display: %s\n", session.error().c_str());
    return cannotMeasure("step 1");
  }
  auto display = session.take();
  LoopbackHttpServer server;
  const std::string small = "<!doctype html><title>start</title><p>hello";
  server.route("/start.html", {200, {{"Content-Type", "text/html"}}, small});
  std::ofstream(root / "bundle" / "www" / "start.html") << small;
  int failures = 0;

  // Start-up to the load event, each start a new context (and so new web and network processes).
  std::vector<double> engineStarts, bareStarts;
  for (int i = 0; i < kStarts; ++i) {
    auto began = Clock::now();
    auto run = startEngine(display, root, "start" + std::to_string(i));
    if (!run || !run->load("http://app.localhost/start.html")) return cannotMeasure("step 2");
    engineStarts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    run.reset();
    began = Clock::now();
    {
      Bare bare;
      if (!bare.load(server.url("/start.html"))) return cannotMeasure("step 3");
      bareStarts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    }
  }
  double startRatio = median(engineStarts) / median(bareStarts);
  std::printf("start-up to load: engine %.0f ms, bare %.0f ms (medians of %d)\n",
              median(engineStarts), median(bareStarts), kStarts);
  failures +=
      !report("webkit start-up / bare start-up", startRatio, "x", startRatio <= 1.1, "<= 1.1");

  // The bridge's round trip, timed by the page.
  std::ofstream(root / "bundle" / "www" / "bridge.html") << roundTripPage("__shellBridge");
  server.route("/bridge.html", {200,
                                {{"Content-Type", "text/html"}},
                                roundTripPage("webkit.messageHandlers.bare.postMessage")});
  std::pair<double, double> engineTrip, bareTrip;
  {
    auto run = startEngine(display, root, "bridge");
    if (!run || !run->load("http://app.localhost/bridge.html") ||
        !spinUntil([&] { return !run->recorder->done.empty(); }, std::chrono::seconds(120)))
      return cannotMeasure("step 4");
    engineTrip = run->recorder->trips.figures();
  }
  {
    Bare bare;
    if (!bare.load(server.url("/bridge.html")) ||
        !spinUntil([&] { return !bare.done.empty(); }, std::chrono::seconds(120)))
      return cannotMeasure("step 5");
    bareTrip = bare.trips.figures();
  }
  std::printf("bridge round trip: engine %.3f / %.3f ms, bare %.3f / %.3f ms (median / p99)\n",
              engineTrip.first, engineTrip.second, bareTrip.first, bareTrip.second);
  double medianRatio = engineTrip.first / std::max(bareTrip.first, 1e-3);
  double p99Ratio = engineTrip.second / std::max(bareTrip.second, 1e-3);
  failures +=
      !report("webkit bridge median / bare", medianRatio, "x", medianRatio <= 1.1, "<= 1.1");
  failures += !report("webkit bridge p99 / bare", p99Ratio, "x", p99Ratio <= 1.1, "<= 1.1");

  // 200 images: every one a hit of the shared cache, against the same page from the server.
  auto shared = std::make_shared<ChosenAnswers>();
  for (int i = 0; i < kImages; ++i) {
    auto bytes = fixtures::png(64, 64);
    auto path = "/i/" + std::to_string(i) + ".png";
    server.route(path,
                 {200, {{"Content-Type", "image/png"}}, std::string(bytes.begin(), bytes.end())});
    shared->answers[server.url(path)] = std::make_shared<NSData>(bytes);
  }
  auto page = imagesPage(server);
  std::ofstream(root / "bundle" / "www" / "images.html") << page;
  server.route("/images.html", {200, {{"Content-Type", "text/html"}}, page});
  double routed = 0, plain = 0;
  {
    NSURLCache::setSharedURLCache(shared);
    auto run = startEngine(display, root, "images");
    if (!run || !run->load("http://app.localhost/start.html")) return cannotMeasure("step 6");
    run->recorder->loaded = false;
    auto began = Clock::now();
    if (!run->load("http://app.localhost/images.html")) return cannotMeasure("step 7");
    routed = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    if (server.requestCount("/i/0.png") != 0) std::printf("a routed image reached the server\n");
  }
  {
    Bare bare;
    if (!bare.load(server.url("/start.html"))) return cannotMeasure("step 8");
    bare.loaded = false;
    auto began = Clock::now();
    if (!bare.load(server.url("/images.html"))) return cannotMeasure("step 9");
    plain = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
  }
  std::printf("%d images: routed hits %.0f ms, plain from the server %.0f ms\n", kImages, routed,
              plain);
  failures += !report("200 routed hits / plain load", routed / plain, "x", routed < plain, "< 1");
  std::printf("goals missed: %d\n", failures);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
