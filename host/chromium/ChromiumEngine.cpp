#include "host/chromium/ChromiumEngine.h"

#include <utility>

#include "host/chromium/BrowserSupervisor.h"
#include "host/chromium/ChromiumWebView.h"
#include "host/chromium/DevToolsRelay.h"
#include "host/chromium/PageInput.h"
#include "host/chromium/PageLoadWatch.h"
#include "host/chromium/RendererWatch.h"
#include "host/chromium/RequestInterceptor.h"
#include "host/chromium/SystemWindowFrame.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"

namespace {

// The protocol's answer as the engine's: none when done, else the browser's message.
DevToolsConnection::ReplyHandler answering(WebEngine::Done done) {
  if (!done) return {};
  return [done = std::move(done)](const DevToolsConnection::Result& r) {
    done(r.ok ? std::nullopt : std::optional<std::string>(r.message));
  };
}

}  // namespace

ChromiumBrowser::Options ChromiumEngine::browserOptions(const WebEngineOptions& options) {
  ChromiumBrowser::Options o;
  o.process.executable = options.executable;
  o.process.profileFolder = options.profileFolder;
  o.process.logFile = options.logFile;
  o.process.headless = options.window.headless;
  o.process.windowWidth = options.window.width;
  o.process.windowHeight = options.window.height;
  o.process.windowClass = options.window.windowClass;
  o.screen = options.screen;
  o.requests.webContentFolder = options.webContentFolder;
  o.requests.routedMaxAge =
      RequestInterceptor::routedMaxAgeFromSetting(options.routedMaxAgeSetting);
  o.bridgeOrigins = options.bridgeOrigins;
  o.pageScript = options.pageScript;
  return o;
}

Result<std::shared_ptr<ChromiumEngine>> ChromiumEngine::start(const WebEngineOptions& options) {
  using R = Result<std::shared_ptr<ChromiumEngine>>;
  // The browser draws a frame of its own unless its profile says otherwise before it starts.
  if (options.window.systemFrame && !SystemWindowFrame::use(options.profileFolder))
    NSLog("desktop: cannot set the browser's profile to the desktop's window frame");
  auto started = ChromiumBrowser::start(browserOptions(options));
  if (!started) return R::failure(started.error());
  return R::success(over(started.take()));
}

std::shared_ptr<ChromiumEngine> ChromiumEngine::over(std::shared_ptr<ChromiumBrowser> browser) {
  return std::make_shared<ChromiumEngine>(Token{}, std::move(browser));
}

ChromiumEngine::ChromiumEngine(Token, std::shared_ptr<ChromiumBrowser> browser)
    : browser_(std::move(browser)),
      shownView_(std::make_shared<std::weak_ptr<ChromiumWebView>>()) {}

ChromiumEngine::~ChromiumEngine() = default;

Ref<EngineWebView> ChromiumEngine::makeView(CGRect frame) {
  auto view = ChromiumWebView::make(browser_, frame);
  *shownView_ = view;
  return view;
}

void ChromiumEngine::reload() {
  browser_->sendToPage("Page.reload", {{"ignoreCache", true}}, {});
}

void ChromiumEngine::clearCache(Done done) {
  browser_->sendToPage("Network.clearBrowserCache", nlohmann::json::object(),
                       answering(std::move(done)));
}

std::unique_ptr<WebEngine::Watch> ChromiumEngine::watchLoads(
    std::function<void(const std::string& url)> loaded) {
  struct Loads : Watch {
    Loads(std::shared_ptr<ChromiumBrowser> b, PageLoadWatch::Loaded l) : watch(b, std::move(l)) {}
    PageLoadWatch watch;
  };
  return std::make_unique<Loads>(browser_, std::move(loaded));
}

std::unique_ptr<WebEngine::Watch> ChromiumEngine::supervise(Supervision supervision) {
  // A page whose renderer died or hangs comes back in a new one, told to the app as a failed
  // load.
  auto onRendererGone = [shownView = shownView_](const std::string& why) {
    RunLoop::main().post([shownView, why] {
      if (auto view = shownView->lock()) view->rendererGone(why);
    });
  };
  auto onReloadLost = [shownView = shownView_] {
    RunLoop::main().post([shownView] {
      auto view = shownView->lock();
      if (!view) return;
      NSLog("The start page has not come back; loading it again");
      view->reloadStartPage();
    });
  };
  struct Supervised : Watch {
    std::shared_ptr<RendererWatch> renderer;
    std::unique_ptr<BrowserSupervisor> supervisor;
    // The supervisor first: its end of a browser reaches the renderer's watch.
    ~Supervised() override {
      supervisor.reset();
      renderer.reset();
    }
  };
  auto watch = std::make_unique<Supervised>();
  watch->renderer = std::make_shared<RendererWatch>(browser_, RendererWatch::Options{},
                                                    onRendererGone, onReloadLost);
  // The browser's end. Restarting, a new browser takes its place and the page comes back as
  // after a renderer's crash; else the end is the caller's alone.
  BrowserSupervisor::Events events;
  if (supervision.restart) {
    events.ended = [shownView = shownView_,
                    renderer = std::weak_ptr<RendererWatch>(watch->renderer),
                    ended = supervision.ended] {
      if (auto w = renderer.lock()) w->pageLost();
      RunLoop::main().post([shownView] {
        if (auto view = shownView->lock()) view->browserGone();
      });
      if (ended) ended();
    };
    events.restarted = [shownView = shownView_] {
      RunLoop::main().post([shownView] {
        if (auto view = shownView->lock()) view->browserRestarted();
      });
    };
  } else {
    events.ended = supervision.ended;
  }
  events.failed = supervision.failed;
  BrowserSupervisor::Options options;
  options.restart = supervision.restart;
  watch->supervisor = std::make_unique<BrowserSupervisor>(browser_, options, std::move(events));
  return watch;
}

void ChromiumEngine::setScreen(const PageScreen& screen, Done applied) {
  browser_->setScreen(screen, answering(std::move(applied)));
}

void ChromiumEngine::tap(double x, double y, Done done) {
  PageInput(browser_).tap(x, y, std::move(done));
}

void ChromiumEngine::drag(double x1, double y1, double x2, double y2,
                          std::chrono::milliseconds duration, Done done) {
  PageInput(browser_).drag(x1, y1, x2, y2, duration, std::move(done));
}

void ChromiumEngine::scroll(double dx, double dy, double x, double y, Done done) {
  PageInput(browser_).scroll(dx, dy, x, y, std::move(done));
}

void ChromiumEngine::type(const std::string& text, Done done) {
  PageInput(browser_).type(text, std::move(done));
}

void ChromiumEngine::key(std::string_view name, Done done) {
  PageInput(browser_).key(name, std::move(done));
}

void ChromiumEngine::setFrameListener(std::function<void(const Frame& frame)> onFrame) {
  if (!onFrame) return browser_->setScreencastListener({});
  // The browser's thread. Every frame is acknowledged, or the browser sends no more; one that
  // names no session of the screencast is not a frame.
  browser_->setScreencastListener([weak = std::weak_ptr<ChromiumBrowser>(browser_),
                                   onFrame = std::move(onFrame)](const nlohmann::json& frame) {
    auto session = frame.find("sessionId");
    if (session == frame.end() || !session->is_number_integer()) return;
    if (auto browser = weak.lock())
      browser->sendToPage("Page.screencastFrameAck", {{"sessionId", *session}}, {});
    Frame picture;
    if (auto data = frame.find("data"); data != frame.end() && data->is_string())
      picture.jpegBase64 = data->get<std::string>();
    auto metadata = frame.find("metadata");
    if (metadata != frame.end() && metadata->is_object()) {
      auto number = [&](const char* key) {
        auto it = metadata->find(key);
        return it != metadata->end() && it->is_number() ? it->get<double>() : 0.0;
      };
      picture.deviceWidth = number("deviceWidth");
      picture.deviceHeight = number("deviceHeight");
    }
    onFrame(picture);
  });
}

void ChromiumEngine::startFrames(const FrameOptions& options) {
  browser_->sendToPage("Page.startScreencast",
                       {{"format", "jpeg"},
                        {"quality", options.quality},
                        {"maxWidth", options.maxWidth},
                        {"maxHeight", options.maxHeight},
                        {"everyNthFrame", 1}},
                       {});
}

void ChromiumEngine::stopFrames() {
  browser_->sendToPage("Page.stopScreencast", nlohmann::json::object(), {});
}

std::unique_ptr<DevToolsCapable::FrontEnd> ChromiumEngine::openFrontEnd(
    std::function<void(std::string)> toFrontEnd) {
  // The page's DevTools session, one relay a front end.
  struct Relay : FrontEnd {
    Relay(std::shared_ptr<ChromiumBrowser> b, std::function<void(std::string)> out)
        : relay(std::move(b), std::move(out)) {}
    void fromFrontEnd(const std::string& message) override { relay.fromFrontEnd(message); }
    DevToolsRelay relay;
  };
  return std::make_unique<Relay>(browser_, std::move(toFrontEnd));
}
