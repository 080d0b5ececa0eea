#include "host/ChromiumBrowser.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <string_view>
#include <unordered_map>

#include "host/DevToolsPipe.h"
#include "platform/foundation/NSLog.h"
#include "platform/uikit/UIWebView.h"

namespace {
const nlohmann::json kAutoAttach = {
    {"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
}  // namespace

ChromiumBrowser::ChromiumBrowser(Options options) : options_(std::move(options)) {
  screen_ = options_.screen;
}

Result<std::shared_ptr<ChromiumBrowser>> ChromiumBrowser::start(const Options& options) {
  auto process = ChromiumProcess::launch(options.process);
  if (!process) return Result<std::shared_ptr<ChromiumBrowser>>::failure(process.error());
  int commandFd = process->get()->takeCommandFd();
  int replyFd = process->get()->takeReplyFd();
  return connect(std::make_unique<DevToolsPipe>(commandFd, replyFd), options, process.take());
}

Result<std::shared_ptr<ChromiumBrowser>> ChromiumBrowser::connect(
    std::unique_ptr<DevToolsConnection> connection, const Options& options,
    std::unique_ptr<ChromiumProcess> process) {
  std::shared_ptr<ChromiumBrowser> browser(new ChromiumBrowser(options));
  browser->process_ = std::move(process);
  browser->pipe_ = std::move(connection);
  browser->interceptor_ = std::make_unique<RequestInterceptor>(*browser->pipe_, options.requests);
  // Events go through a raw pointer that the browser outlives: the pipe is closed and its reader
  // joined in the destructor before the members go.
  ChromiumBrowser* self = browser.get();
  browser->pipe_->start(
      [self](const std::string& method, const nlohmann::json& params, const std::string& session) {
        self->onEvent(method, params, session);
      },
      [self] {
        if (!self->closing_.load()) NSLog("Chromium closed the connection");
      });
  if (auto why = browser->attach()) {
    browser->close(std::chrono::seconds(2));
    return Result<std::shared_ptr<ChromiumBrowser>>::failure(*why);
  }
  return Result<std::shared_ptr<ChromiumBrowser>>::success(std::move(browser));
}

ChromiumBrowser::~ChromiumBrowser() {
  close(std::chrono::seconds(5));
}

std::optional<std::string> ChromiumBrowser::attach() {
  auto fail = [](const std::string& why) { return std::optional<std::string>(why); };
  auto timeout = options_.startTimeout;
  // The browser-wide auto-attach hands over the page that is already open (and every page opened
  // later) paused before it runs: the first page becomes the app's, hooked before it is resumed.
  auto r = pipe_->call("Target.setAutoAttach", kAutoAttach, {}, timeout);
  if (!r.ok)
    return fail("Chromium did not start (" + r.message + "); see its log " +
                options_.process.logFile.string());
  std::string pageSession;
  {
    std::unique_lock lock(mutex_);
    if (!pageReady_.wait_for(lock, timeout, [this] { return !pageSession_.empty(); }))
      return fail("Chromium opened no page");
    pageSession = pageSession_;
  }
  // The hooks went out back to back (one session runs its commands in order); an answer to a
  // command sent after them says that all are in place.
  r = pipe_->call("Runtime.evaluate", {{"expression", "1"}, {"returnByValue", true}}, pageSession,
                  timeout);
  if (!r.ok) return fail("Chromium's page does not answer: " + r.message);
  return std::nullopt;
}
void ChromiumBrowser::hookSession(const std::string& sessionId, const std::string& type,
                                  bool resume, bool isAppPage) {
  const bool pageLike = type == "page" || type == "iframe" || type == "tab";
  const bool worker = type == "service_worker" || type == "shared_worker";
  if (pageLike) pipe_->send("Target.setAutoAttach", kAutoAttach, sessionId);
  if (options_.intercept && (pageLike || worker))
    // Documents pause a second time with their response, so that a load that fails can be
    // stopped with the old page kept, as a phone's web view keeps it.
    pipe_->send(
        "Fetch.enable",
        {{"patterns", nlohmann::json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}},
                                             {{"urlPattern", "*"},
                                              {"resourceType", "Document"},
                                              {"requestStage", "Response"}}})}},
        sessionId);
  // The binding exists in the app's page only; its in-process frames share it and are refused
  // by the checks in onBindingCalled.
  if (isAppPage) pipe_->send("Runtime.addBinding", {{"name", options_.bindingName}}, sessionId);
  if (pageLike) {
    pipe_->send("Page.enable", nlohmann::json::object(), sessionId);
    pipe_->send("Runtime.enable", nlohmann::json::object(), sessionId);
    if (type == "page") {
      Screen screen;
      std::optional<nlohmann::json> background;
      {
        std::lock_guard lock(mutex_);
        screen = screen_;
        background = background_;
      }
      sendEmulation(sessionId, screen);
      if (isAppPage && background)
        pipe_->send("Emulation.setDefaultBackgroundColorOverride", {{"color", *background}},
                    sessionId);
    }
  }
  if (isAppPage && !options_.bridgeOrigins.empty() && !options_.pageScript.empty())
    pipe_->send("Page.addScriptToEvaluateOnNewDocument", {{"source", injectedPageScript()}},
                sessionId);
  if (resume) pipe_->send("Runtime.runIfWaitingForDebugger", nlohmann::json::object(), sessionId);
}

std::string ChromiumBrowser::injectedPageScript() const {
  // Decided in the document itself, before its own scripts: the top frame of a listed origin.
  // shell.js defines itself once, so a page that brings its own copy keeps working.
  nlohmann::json origins = options_.bridgeOrigins;
  return "(function(){if(window.top!==window||" +
         origins.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) +
         ".indexOf(location.origin)<0)return;\n" + options_.pageScript + "\n})();";
}

void ChromiumBrowser::setBackgroundColor(double red, double green, double blue, double alpha) {
  auto channel = [](double v) {
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  nlohmann::json color = {{"r", channel(red)},
                          {"g", channel(green)},
                          {"b", channel(blue)},
                          {"a", std::clamp(alpha, 0.0, 1.0)}};
  std::string session;
  {
    std::lock_guard lock(mutex_);
    if (background_ == color) return;
    background_ = color;
    session = pageSession_;
  }
  if (!session.empty() && isRunning())
    pipe_->send("Emulation.setDefaultBackgroundColorOverride", {{"color", color}}, session);
}

void ChromiumBrowser::sendEmulation(const std::string& sessionId, const Screen& screen,
                                    DevToolsConnection::ReplyHandler onApplied) {
  if (screen.followWindow)
    pipe_->send("Emulation.clearDeviceMetricsOverride", nlohmann::json::object(), sessionId,
                std::move(onApplied));
  else
    pipe_->send("Emulation.setDeviceMetricsOverride",
                {{"width", static_cast<int>(screen.width)},
                 {"height", static_cast<int>(screen.height)},
                 {"deviceScaleFactor", screen.scale},
                 {"mobile", true},
                 {"screenWidth", static_cast<int>(screen.width)},
                 {"screenHeight", static_cast<int>(screen.height)},
                 {"screenOrientation",
                  {{"type", screen.orientationType}, {"angle", screen.orientationAngle}}}},
                sessionId, std::move(onApplied));
  if (!screen.userAgent.empty())
    pipe_->send("Emulation.setUserAgentOverride", {{"userAgent", screen.userAgent}}, sessionId);
  pipe_->send("Emulation.setTouchEmulationEnabled", {{"enabled", true}, {"maxTouchPoints", 5}},
              sessionId);
}

void ChromiumBrowser::setScreen(const Screen& screen, DevToolsConnection::ReplyHandler onApplied) {
  std::string session;
  {
    std::lock_guard lock(mutex_);
    screen_ = screen;
    session = pageSession_;
  }
  sendEmulation(session, screen, std::move(onApplied));
}

ChromiumBrowser::Screen ChromiumBrowser::screen() const {
  std::lock_guard lock(mutex_);
  return screen_;
}

std::uint64_t ChromiumBrowser::observePage(PageObserver observer, const std::string& sessionId) {
  std::lock_guard lock(observersMutex_);
  observers_[++nextObserver_] = {sessionId, std::move(observer)};
  return nextObserver_;
}

void ChromiumBrowser::attachToPage(std::function<void(std::string)> done) {
  if (!isRunning()) return done({});
  std::string target;
  {
    std::lock_guard lock(mutex_);
    target = pageTarget_;
  }
  pipe_->send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, {},
              [this, done = std::move(done)](DevToolsConnection::Result r) {
                std::string session = r.ok ? Event::text(r.result, "sessionId") : std::string();
                if (!session.empty()) {
                  // Known before anything is sent on it, so before any of its events.
                  std::lock_guard lock(mutex_);
                  frontEndSessions_.insert(session);
                }
                done(session);
              });
}

void ChromiumBrowser::detachFromPage(const std::string& sessionId) {
  if (isRunning()) pipe_->send("Target.detachFromTarget", {{"sessionId", sessionId}}, {});
}

void ChromiumBrowser::sendToSession(const std::string& sessionId, const std::string& method,
                                    nlohmann::json params,
                                    DevToolsConnection::ReplyHandler onReply) {
  pipe_->send(method, std::move(params), sessionId, std::move(onReply));
}

void ChromiumBrowser::stopObservingPage(std::uint64_t id) {
  std::lock_guard lock(observersMutex_);
  observers_.erase(id);
}

void ChromiumBrowser::setScreencastListener(
    std::function<void(const nlohmann::json& frame)> onFrame) {
  std::lock_guard lock(mutex_);
  screencastListener_ = std::move(onFrame);
}

void ChromiumBrowser::onScreencastFrame(const Event& e) {
  if (e.sessionId != e.pageSession) return;
  std::function<void(const nlohmann::json&)> onFrame;
  {
    std::lock_guard lock(mutex_);
    onFrame = screencastListener_;
  }
  if (onFrame) onFrame(e.params);
}

void ChromiumBrowser::setListener(std::weak_ptr<Listener> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::shared_ptr<ChromiumBrowser::Listener> ChromiumBrowser::listener() const {
  std::lock_guard lock(mutex_);
  return listener_.lock();
}

void ChromiumBrowser::navigate(const std::string& url) {
  pipe_->send("Page.navigate", {{"url", url}}, pageSession(),
              [this](const DevToolsConnection::Result& r) {
                // The reply comes once the document request was answered; its error names a failed
                // load.
                if (r.ok && r.result.contains("errorText"))
                  lastErrorText_ = r.result["errorText"].get<std::string>();
              });
}

DevToolsConnection::Result ChromiumBrowser::evaluate(const std::string& expression,
                                                     std::chrono::milliseconds timeout,
                                                     const std::function<void()>& whileWaiting) {
  if (!pipe_) return DevToolsConnection::Result::failure(DevToolsError::Closed);
  auto promise = std::make_shared<std::promise<DevToolsConnection::Result>>();
  auto future = promise->get_future();
  pipe_->send("Runtime.evaluate",
              {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", false}},
              pageSession(),
              [promise](DevToolsConnection::Result r) { promise->set_value(std::move(r)); });
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (future.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() >= deadline)
      return DevToolsConnection::Result::failure(DevToolsError::Timeout);
    if (whileWaiting) whileWaiting();
  }
  return future.get();
}

void ChromiumBrowser::evaluateInDocument(const std::string& expression, std::uint64_t document) {
  if (!isRunning()) return;
  nlohmann::json params = {{"expression", expression}, {"awaitPromise", false}};
  std::string session;
  bool gone = false;
  {
    std::lock_guard lock(mutex_);
    gone = document != generation_.load();  // logged after the lock, which a log line can need
    if (topContext_ != 0 && topContextGeneration_ == document) params["contextId"] = topContext_;
    session = pageSession_;
  }
  if (gone) return NSLog("%@", UIWebView::kDroppedAnswerLog);
  // Pinned to the document's context: if the page leaves before the browser runs it, the
  // browser refuses it rather than running it in the next page.
  const bool pinned = params.contains("contextId");
  pipe_->send("Runtime.evaluate", std::move(params), session,
              [pinned](const DevToolsConnection::Result& r) {
                if (pinned && !r.ok && r.error == DevToolsError::Protocol)
                  NSLog("%@", UIWebView::kDroppedAnswerLog);
              });
}

std::string ChromiumBrowser::documentOrigin(std::uint64_t document) const {
  std::lock_guard lock(mutex_);
  if (topContext_ == 0 || topContextGeneration_ != document || document != generation_.load())
    return {};
  // An opaque origin (the blank page before the first load, a data: URL) names no site.
  return topOrigin_ == "null" ? std::string() : topOrigin_;
}

void ChromiumBrowser::sendToPage(const std::string& method, nlohmann::json params,
                                 DevToolsConnection::ReplyHandler onReply) {
  pipe_->send(method, std::move(params), pageSession(), std::move(onReply));
}

bool ChromiumBrowser::isRunning() const {
  return pipe_ && pipe_->isOpen() && !closing_.load();
}

pid_t ChromiumBrowser::pid() const {
  return process_ ? process_->pid() : -1;
}

void ChromiumBrowser::close(std::chrono::milliseconds timeout) {
  if (closing_.exchange(true)) return;
  // No request is answered from here on: what is held, and what still comes, is failed.
  if (interceptor_) interceptor_->shutdown();
  bool closing = false;
  if (pipe_ && pipe_->isOpen()) {
    // Browser.close lets the profile write cookies and local storage before the exit.
    closing = pipe_
                  ->call("Browser.close", nlohmann::json::object(), {},
                         std::min(timeout, std::chrono::milliseconds(5000)))
                  .ok;
  }
  // A browser that did not take the close (stopped, hung, or gone) gets a short grace only.
  auto grace = closing ? timeout : std::min(timeout, std::chrono::milliseconds(1000));
  if (process_ && !process_->waitForExit(grace)) {
    if (pipe_) pipe_->closeCommands();
    if (!process_->waitForExit(std::chrono::seconds(1))) process_->kill();
    process_->waitForExit(std::chrono::seconds(5));
  }
  // The loading threads finish before the connection goes; the reader before the interceptor.
  if (interceptor_) interceptor_->waitIdle();
  pipe_.reset();
  interceptor_.reset();
  process_.reset();
}

// One handler per event; what is not in the table is of no interest to the browser logic.
void ChromiumBrowser::onEvent(const std::string& method, const nlohmann::json& params,
                              const std::string& sessionId) {
  using Handler = void (ChromiumBrowser::*)(const Event&);
  static const std::unordered_map<std::string_view, Handler> handlers = {
      {"Fetch.requestPaused", &ChromiumBrowser::onRequestPaused},
      {"Target.attachedToTarget", &ChromiumBrowser::onAttachedToTarget},
      {"Target.detachedFromTarget", &ChromiumBrowser::onDetachedFromTarget},
      {"Runtime.executionContextCreated", &ChromiumBrowser::onContextCreated},
      {"Runtime.executionContextDestroyed", &ChromiumBrowser::onContextDestroyed},
      {"Runtime.executionContextsCleared", &ChromiumBrowser::onContextsCleared},
      {"Runtime.bindingCalled", &ChromiumBrowser::onBindingCalled},
      {"Page.javascriptDialogOpening", &ChromiumBrowser::onDialogOpening},
      {"Page.javascriptDialogClosed", &ChromiumBrowser::onDialogClosed},
      {"Page.frameNavigated", &ChromiumBrowser::onFrameNavigated},
      {"Page.navigatedWithinDocument", &ChromiumBrowser::onNavigatedWithinDocument},
      {"Page.loadEventFired", &ChromiumBrowser::onLoadEventFired},
      {"Page.screencastFrame", &ChromiumBrowser::onScreencastFrame},
  };
  // The page's ids are set by the thread that starts the browser while events already flow.
  Event event{params, sessionId, {}, {}};
  bool frontEnd = false;
  {
    std::lock_guard lock(mutex_);
    event.pageSession = pageSession_;
    event.pageTarget = pageTarget_;
    frontEnd = !sessionId.empty() && frontEndSessions_.count(sessionId);
    if (method == "Target.detachedFromTarget")
      frontEndSessions_.erase(Event::text(params, "sessionId"));
  }
  if (!sessionId.empty()) {
    std::lock_guard lock(observersMutex_);
    for (const auto& [id, o] : observers_) {
      if (!o.wants(sessionId, event.pageSession)) continue;
      try {
        o.observer(method, params);
      } catch (const std::exception& e) {
        NSLog("a page observer failed: %@", e.what());
      }
    }
  }
  // A front-end's session is the front-end's: its dialogs, contexts and loads are seen by the
  // host in its own session.
  if (frontEnd) return;
  auto handler = handlers.find(method);
  if (handler == handlers.end()) return;
  (this->*handler->second)(event);
}

bool ChromiumBrowser::Event::isTopDocument() const {
  return sessionId == pageSession && text(params, "resourceType") == "Document" &&
         text(params, "frameId") == pageTarget;
}

std::string ChromiumBrowser::Event::text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

nlohmann::json ChromiumBrowser::Event::object(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? *it : nlohmann::json::object();
}

void ChromiumBrowser::onRequestPaused(const Event& e) {
  const auto& params = e.params;
  const std::string requestId = Event::text(params, "requestId");
  // A document paused again with its response: a top-level load that failed is stopped here,
  // so that the old page stays, and told to the listener; every other response goes on.
  if (params.contains("responseErrorReason") || params.contains("responseStatusCode")) {
    if (e.isTopDocument() && params.contains("responseErrorReason")) {
      pipe_->send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}},
                  e.sessionId);
      if (auto l = listener()) {
        std::string reason = Event::text(params, "responseErrorReason");
        l->loadFailed(Event::text(Event::object(params, "request"), "url"),
                      reason.empty() ? "Failed" : reason);
      }
    } else {
      pipe_->send("Fetch.continueRequest", {{"requestId", requestId}}, e.sessionId);
    }
    return;
  }
  if (e.isTopDocument()) {
    // The app's host by another name (a user name, another port) is never a page to show: the
    // navigation is stopped with the old page kept, as a refused one is.
    auto url = NSURL::URLWithString(Event::text(Event::object(params, "request"), "url"));
    if (url && AppOrigin::isAppHost(*url) && !AppOrigin::isServable(*url)) {
      pipe_->send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}},
                  e.sessionId);
      NSLog("Refused a navigation to the app's host under another name");
      return;
    }
  }
  auto l = e.isTopDocument() ? listener() : nullptr;
  if (!l) {
    interceptor_->requestPaused(e.sessionId, params);
    return;
  }
  // The top document's request is the listener's to decide (redirect hops too).
  bool redirect = params.contains("redirectedRequestId");
  nlohmann::json request = Event::object(params, "request");
  std::weak_ptr<Listener> weak = l;
  interceptor_->requestPaused(e.sessionId, params,
                              [weak, request, redirect](std::function<void(bool)> decide) {
                                if (auto target = weak.lock())
                                  target->navigationRequested(request, redirect, std::move(decide));
                                else
                                  decide(true);
                              });
}

void ChromiumBrowser::onAttachedToTarget(const Event& e) {
  const auto info = Event::object(e.params, "targetInfo");
  std::string child = Event::text(e.params, "sessionId");
  std::string type = Event::text(info, "type");
  std::string target = Event::text(info, "targetId");
  auto waitingIt = e.params.find("waitingForDebugger");
  bool waiting = waitingIt != e.params.end() && waitingIt->is_boolean() && waitingIt->get<bool>();
  if (child.empty()) return;
  // The first page the browser hands over is the app's.
  if (type == "page" && e.pageSession.empty() && e.sessionId.empty()) {
    {
      std::lock_guard lock(mutex_);
      pageSession_ = child;
      pageTarget_ = target;
    }
    hookedTargets_.insert(target);
    hookSession(child, type, waiting, /*isAppPage=*/true);
    pageReady_.notify_all();
    return;
  }
  // The browser's own interface, or a target already hooked through another session (a popup
  // reaches us both from the browser and from its opener): let it run, hook it once.
  if (type == "browser_ui" || type == "other" || !hookedTargets_.insert(target).second) {
    if (waiting) pipe_->send("Runtime.runIfWaitingForDebugger", nlohmann::json::object(), child);
    return;
  }
  sessionTargets_[child] = target;
  hookSession(child, type, waiting, /*isAppPage=*/false);
}

void ChromiumBrowser::onDetachedFromTarget(const Event& e) {
  std::string child = Event::text(e.params, "sessionId");
  if (auto it = sessionTargets_.find(child); it != sessionTargets_.end()) {
    hookedTargets_.erase(it->second);
    sessionTargets_.erase(it);
  }
  contexts_.erase(child);
}

namespace {
long contextIdOf(const nlohmann::json& value) {
  return value.is_number_integer() ? value.get<long>() : 0;
}
}  // namespace

void ChromiumBrowser::onContextCreated(const Event& e) {
  const auto ctx = Event::object(e.params, "context");
  const auto aux = Event::object(ctx, "auxData");
  auto isDefault = aux.find("isDefault");
  long id = contextIdOf(ctx.value("id", nlohmann::json()));
  Context context{Event::text(ctx, "origin"), Event::text(aux, "frameId"),
                  isDefault != aux.end() && isDefault->is_boolean() && isDefault->get<bool>()};
  if (e.sessionId == e.pageSession && context.frameId == e.pageTarget && context.isDefault) {
    std::lock_guard lock(mutex_);
    topContext_ = id;
    topOrigin_ = context.origin;
    topContextGeneration_ = generation_.load();
  }
  contexts_[e.sessionId][id] = std::move(context);
}

void ChromiumBrowser::onContextDestroyed(const Event& e) {
  long id = contextIdOf(e.params.value("executionContextId", nlohmann::json()));
  if (e.sessionId == e.pageSession) {
    std::lock_guard lock(mutex_);
    if (topContext_ == id) topContext_ = 0;
  }
  contexts_[e.sessionId].erase(id);
}

void ChromiumBrowser::onContextsCleared(const Event& e) {
  if (e.sessionId == e.pageSession) {
    std::lock_guard lock(mutex_);
    topContext_ = 0;
  }
  contexts_[e.sessionId].clear();
}

// The bridge is taken only from the app's own origin or one the bundle allows, in the default
// world of the page's top frame; anything else is refused and logged by its origin, once.
void ChromiumBrowser::onBindingCalled(const Event& e) {
  if (Event::text(e.params, "name") != options_.bindingName) return;
  long contextId = contextIdOf(e.params.value("executionContextId", nlohmann::json()));
  Context context;
  bool known = false;
  if (auto s = contexts_.find(e.sessionId); s != contexts_.end()) {
    if (auto c = s->second.find(contextId); c != s->second.end()) {
      context = c->second;
      known = true;
    }
  }
  const char* refusal = !known                         ? "context"
                        : e.sessionId != e.pageSession ? "session"
                        : !AppOrigin::mayCallBridge(context.origin, options_.bridgeOrigins)
                            ? "origin"
                        : context.frameId != e.pageTarget ? "frame"
                        : !context.isDefault              ? "world"
                                                          : nullptr;
  if (refusal) {
    refuseBridgeCall(known ? (context.origin.empty() ? std::string("(opaque)") : context.origin)
                           : std::string("(unknown context)"),
                     refusal);
    return;
  }
  if (auto l = listener()) l->bridgeMessage(Event::text(e.params, "payload"), generation_.load());
}

void ChromiumBrowser::refuseBridgeCall(const std::string& what, const char* reason) {
  // A page may call as often as it likes: an origin is named the first time it is refused for
  // a reason, and the names kept are bounded.
  constexpr std::size_t kMaxNamed = 256;
  std::string key = std::string(reason) + " " + what;
  if (refusalsLogged_.size() >= kMaxNamed || !refusalsLogged_.insert(std::move(key)).second) return;
  NSLog("bridge call refused from %@", what);
}

void ChromiumBrowser::onDialogOpening(const Event& e) {
  openDialog(e.params, e.sessionId);
}

void ChromiumBrowser::onDialogClosed(const Event& e) {
  if (auto l = listener()) l->dialogClosed(e.sessionId);
}

void ChromiumBrowser::onFrameNavigated(const Event& e) {
  if (e.sessionId != e.pageSession) return;
  const auto frame = Event::object(e.params, "frame");
  if (frame.contains("parentId") || Event::text(frame, "id") != e.pageTarget) return;
  {
    // A top context still alive when the frame commits is the new document's (the old one's
    // went before the commit), whichever of the two events the browser sent first.
    std::lock_guard lock(mutex_);
    std::uint64_t next = generation_.fetch_add(1) + 1;
    if (topContext_ != 0) topContextGeneration_ = next;
  }
  auto l = listener();
  if (frame.contains("unreachableUrl")) {
    lastCommitFailed_ = true;
    std::string errorText = lastErrorText_.empty() ? "net::ERR_FAILED" : lastErrorText_;
    lastErrorText_.clear();
    if (l) l->loadFailed(Event::text(frame, "unreachableUrl"), errorText);
  } else {
    lastCommitFailed_ = false;
    if (l) l->documentCommitted(Event::text(frame, "url"), false);
  }
}

void ChromiumBrowser::onNavigatedWithinDocument(const Event& e) {
  if (e.sessionId != e.pageSession || Event::text(e.params, "frameId") != e.pageTarget) return;
  if (auto l = listener()) l->documentCommitted(Event::text(e.params, "url"), true);
}

void ChromiumBrowser::onLoadEventFired(const Event& e) {
  // The error page's own load is not the end of a successful load.
  if (e.sessionId != e.pageSession || lastCommitFailed_) return;
  if (auto l = listener()) l->loadFinished();
}

void ChromiumBrowser::openDialog(const nlohmann::json& dialog, const std::string& sessionId) {
  // The page stays paused until the dialog is answered: the answer goes out at most once, and not
  // after the browser has gone.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Listener::DialogAnswer answer = [weak = weak_from_this(), sessionId, answered](
                                      bool accept, const std::string& promptText) {
    if (answered->exchange(true)) return;
    auto self = weak.lock();
    if (!self || !self->isRunning()) return;
    nlohmann::json params = {{"accept", accept}};
    if (accept) params["promptText"] = promptText;
    self->pipe_->send("Page.handleJavaScriptDialog", std::move(params), sessionId);
  };
  auto l = listener();
  // Leaving a page is never held up by asking.
  if (!l || dialog.value("type", std::string()) == "beforeunload") {
    answer(true, dialog.value("defaultPrompt", std::string()));
    return;
  }
  l->dialogOpened(dialog, sessionId, std::move(answer));
}
