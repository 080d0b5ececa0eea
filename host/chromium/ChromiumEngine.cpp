#include "host/chromium/ChromiumEngine.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "host/chromium/BrowserSupervisor.h"
#include "host/chromium/ChromiumWebView.h"
#include "host/chromium/PageInput.h"
#include "host/chromium/PageLoadWatch.h"
#include "host/chromium/RelayedFrontEnds.h"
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

constexpr const char* kFrontEndsBrowserEnded =
    "The browser has ended; attach again to inspect the page in the new one";

}  // namespace

// What the panel asked for last: frames from startFrames until stopFrames, whatever browser is
// up meanwhile. Any thread; what is sent goes without the lock.
struct ChromiumEngine::Frames {
  std::mutex mutex;  // guards what follows
  std::optional<WebEngine::FrameOptions> wanted;
  std::uint64_t changes = 0;

  void ask(ChromiumBrowser& browser, std::optional<WebEngine::FrameOptions> options) {
    {
      std::lock_guard lock(mutex);
      wanted = options;
      ++changes;
    }
    // While no browser is up, the restart starts them.
    if (browser.isRunning()) send(browser, options);
  }
  // On a new browser: what was asked for last. A start or stop asked for meanwhile may have
  // reached the browser before this one did, so the last word is sent again until none came.
  void resume(ChromiumBrowser& browser) {
    auto [options, seen] = current();
    if (!options) return;
    send(browser, options);
    while (true) {
      auto [now, changed] = current();
      if (changed == seen) return;
      seen = changed;
      send(browser, now);
    }
  }

 private:
  std::pair<std::optional<WebEngine::FrameOptions>, std::uint64_t> current() {
    std::lock_guard lock(mutex);
    return {wanted, changes};
  }
  static void send(ChromiumBrowser& browser, const std::optional<WebEngine::FrameOptions>& o) {
    if (!o) return browser.sendToPage("Page.stopScreencast", nlohmann::json::object(), {});
    browser.sendToPage("Page.startScreencast",
                       {{"format", "jpeg"},
                        {"quality", o->quality},
                        {"maxWidth", o->maxWidth},
                        {"maxHeight", o->maxHeight},
                        {"everyNthFrame", 1}},
                       {});
  }
};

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
      shownView_(std::make_shared<std::weak_ptr<ChromiumWebView>>()),
      frames_(std::make_shared<Frames>()),
      frontEnds_(std::make_shared<RelayedFrontEnds>()) {}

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
  // The front ends on the browser that ended are told so at once (on the main loop); those
  // opened while none was up, once the new one is.
  auto endFrontEnds = [frontEnds = std::weak_ptr<RelayedFrontEnds>(frontEnds_)] {
    auto list = frontEnds.lock();
    if (!list) return;
    RunLoop::main().post([frontEnds, epoch = list->nextEpoch()] {
      if (auto l = frontEnds.lock()) l->endUpTo(epoch, kFrontEndsBrowserEnded);
    });
  };
  if (supervision.restart) {
    events.ended = [shownView = shownView_,
                    renderer = std::weak_ptr<RendererWatch>(watch->renderer),
                    ended = supervision.ended, endFrontEnds] {
      if (auto w = renderer.lock()) w->pageLost();
      endFrontEnds();
      RunLoop::main().post([shownView] {
        if (auto view = shownView->lock()) view->browserGone();
      });
      if (ended) ended();
    };
    // The panel's picture comes from the new browser as it came from the old one.
    events.restarted = [shownView = shownView_, browser = std::weak_ptr<ChromiumBrowser>(browser_),
                        frames = frames_, endFrontEnds] {
      endFrontEnds();
      RunLoop::main().post([shownView, browser, frames] {
        if (auto b = browser.lock()) frames->resume(*b);
        if (auto view = shownView->lock()) view->browserRestarted();
      });
    };
  } else {
    events.ended = [ended = supervision.ended, endFrontEnds] {
      endFrontEnds();
      if (ended) ended();
    };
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
  frames_->ask(*browser_, options);
}

void ChromiumEngine::stopFrames() {
  frames_->ask(*browser_, std::nullopt);
}

std::unique_ptr<DevToolsCapable::FrontEnd> ChromiumEngine::openFrontEnd(
    std::function<void(std::string)> toFrontEnd, std::function<void(std::string)> ended) {
  // The page's DevTools session, one relay a front end.
  return frontEnds_->open(browser_, std::move(toFrontEnd), std::move(ended));
}
