#include "host/ChromiumBrowser.h"

#include <future>

#include "platform/foundation/NSLog.h"

namespace {
const nlohmann::json kAutoAttach = {
    {"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
}  // namespace

ChromiumBrowser::ChromiumBrowser(Options options) : options_(std::move(options)) {
  screen_ = options_.screen;
}

std::shared_ptr<ChromiumBrowser> ChromiumBrowser::start(const Options& options,
                                                        std::string* error) {
  std::shared_ptr<ChromiumBrowser> browser(new ChromiumBrowser(options));
  browser->process_ = ChromiumProcess::launch(options.process, error);
  if (!browser->process_) return nullptr;
  int commandFd = browser->process_->takeCommandFd();
  int replyFd = browser->process_->takeReplyFd();
  browser->pipe_ = std::make_unique<DevToolsPipe>(commandFd, replyFd);
  auto requests = options.requests;
  requests.appOrigin = kAppOrigin;
  browser->interceptor_ = std::make_unique<RequestInterceptor>(*browser->pipe_, requests);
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
  if (!browser->attach(error)) {
    browser->close(std::chrono::seconds(2));
    return nullptr;
  }
  return browser;
}

ChromiumBrowser::~ChromiumBrowser() {
  close(std::chrono::seconds(5));
}

bool ChromiumBrowser::attach(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  auto timeout = options_.startTimeout;
  // The browser-wide auto-attach hands over the page that is already open (and every page opened
  // later) paused before it runs: the first page becomes the app's, hooked before it is resumed.
  auto r = pipe_->call("Target.setAutoAttach", kAutoAttach, {}, timeout);
  if (!r.ok)
    return fail("Chromium did not start (" + r.error + "); see its log " +
                options_.process.logFile.string());
  std::string pageSession;
  {
    std::unique_lock lock(mutex_);
    if (!pageReady_.wait_for(lock, timeout, [this] { return !pageSession_.empty(); }))
      return fail("Chromium opened no page");
    pageTarget_ = pageTargetShared_;
    pageSession = pageSession_;
  }
  // The hooks went out back to back (one session runs its commands in order); an answer to a
  // command sent after them says that all are in place.
  r = pipe_->call("Runtime.evaluate", {{"expression", "1"}, {"returnByValue", true}}, pageSession,
                  timeout);
  if (!r.ok) return fail("Chromium's page does not answer: " + r.error);
  return true;
}
void ChromiumBrowser::hookSession(const std::string& sessionId, const std::string& type,
                                  bool resume) {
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
  if (pageLike) {
    pipe_->send("Runtime.addBinding", {{"name", options_.bindingName}}, sessionId);
    pipe_->send("Page.enable", nlohmann::json::object(), sessionId);
    pipe_->send("Runtime.enable", nlohmann::json::object(), sessionId);
    if (type == "page") {
      Screen screen;
      {
        std::lock_guard lock(mutex_);
        screen = screen_;
      }
      sendEmulation(sessionId, screen);
    }
  }
  if (resume) pipe_->send("Runtime.runIfWaitingForDebugger", nlohmann::json::object(), sessionId);
}

void ChromiumBrowser::sendEmulation(const std::string& sessionId, const Screen& screen) {
  pipe_->send("Emulation.setDeviceMetricsOverride",
              {{"width", static_cast<int>(screen.width)},
               {"height", static_cast<int>(screen.height)},
               {"deviceScaleFactor", screen.scale},
               {"mobile", true},
               {"screenWidth", static_cast<int>(screen.width)},
               {"screenHeight", static_cast<int>(screen.height)}},
              sessionId);
  if (!screen.userAgent.empty())
    pipe_->send("Emulation.setUserAgentOverride", {{"userAgent", screen.userAgent}}, sessionId);
  pipe_->send("Emulation.setTouchEmulationEnabled", {{"enabled", true}, {"maxTouchPoints", 5}},
              sessionId);
}

void ChromiumBrowser::setScreen(const Screen& screen) {
  {
    std::lock_guard lock(mutex_);
    screen_ = screen;
  }
  sendEmulation(pageSession_, screen);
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
  pipe_->send("Page.navigate", {{"url", url}}, pageSession_, [this](const DevToolsPipe::Result& r) {
    // The reply comes once the document request was answered; its error names a failed load.
    if (r.ok && r.result.contains("errorText"))
      lastErrorText_ = r.result["errorText"].get<std::string>();
  });
}

DevToolsPipe::Result ChromiumBrowser::evaluate(const std::string& expression,
                                               std::chrono::milliseconds timeout,
                                               const std::function<void()>& whileWaiting) {
  if (!pipe_) return {false, nullptr, "closed"};
  auto promise = std::make_shared<std::promise<DevToolsPipe::Result>>();
  auto future = promise->get_future();
  pipe_->send("Runtime.evaluate",
              {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", false}},
              pageSession_, [promise](const DevToolsPipe::Result& r) { promise->set_value(r); });
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (future.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() >= deadline) return {false, nullptr, "timeout"};
    if (whileWaiting) whileWaiting();
  }
  return future.get();
}

void ChromiumBrowser::sendToPage(const std::string& method, nlohmann::json params,
                                 DevToolsPipe::ReplyHandler onReply) {
  pipe_->send(method, std::move(params), pageSession_, std::move(onReply));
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
  if (pipe_ && pipe_->isOpen()) {
    // Browser.close lets the profile write cookies and local storage before the exit.
    pipe_->call("Browser.close", nlohmann::json::object(), {},
                std::min(timeout, std::chrono::milliseconds(5000)));
  }
  if (process_ && !process_->waitForExit(timeout)) {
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

void ChromiumBrowser::onEvent(const std::string& method, const nlohmann::json& params,
                              const std::string& sessionId) {
  // The page's ids are set by the thread that starts the browser while events already flow.
  std::string pageSession, pageTarget;
  {
    std::lock_guard lock(mutex_);
    pageSession = pageSession_;
    pageTarget = pageTargetShared_;
  }
  if (method == "Fetch.requestPaused" &&
      (params.contains("responseErrorReason") || params.contains("responseStatusCode"))) {
    const bool top = sessionId == pageSession &&
                     params.value("resourceType", std::string()) == "Document" &&
                     params.value("frameId", std::string()) == pageTarget;
    const std::string requestId = params.value("requestId", std::string());
    if (top && params.contains("responseErrorReason")) {
      pipe_->send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}},
                  sessionId);
      if (auto l = listener())
        l->loadFailed(params.value("request", nlohmann::json::object()).value("url", std::string()),
                      params.value("responseErrorReason", std::string("Failed")));
    } else {
      pipe_->send("Fetch.continueRequest", {{"requestId", requestId}}, sessionId);
    }
    return;
  }
  if (method == "Fetch.requestPaused") {
    const bool topDocument = sessionId == pageSession &&
                             params.value("resourceType", std::string()) == "Document" &&
                             params.value("frameId", std::string()) == pageTarget;
    if (!topDocument) {
      interceptor_->requestPaused(sessionId, params);
      return;
    }
    auto l = listener();
    if (!l) {
      interceptor_->requestPaused(sessionId, params);
      return;
    }
    bool redirect = params.contains("redirectedRequestId");
    nlohmann::json request = params.value("request", nlohmann::json::object());
    std::weak_ptr<Listener> weak = l;
    interceptor_->requestPaused(
        sessionId, params, [weak, request, redirect](std::function<void(bool)> decide) {
          if (auto target = weak.lock())
            target->navigationRequested(request, redirect, std::move(decide));
          else
            decide(true);
        });
    return;
  }
  if (method == "Target.attachedToTarget") {
    const auto& info = params.value("targetInfo", nlohmann::json::object());
    std::string child = params.value("sessionId", std::string());
    std::string type = info.value("type", std::string());
    std::string target = info.value("targetId", std::string());
    bool waiting = params.value("waitingForDebugger", false);
    if (child.empty()) return;
    if (type == "page" && pageSession.empty() && sessionId.empty()) {
      {
        std::lock_guard lock(mutex_);
        pageSession_ = child;
        pageTargetShared_ = target;
      }
      hookedTargets_.insert(target);
      hookSession(child, type, waiting);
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
    hookSession(child, type, waiting);
    return;
  }
  if (method == "Target.detachedFromTarget") {
    std::string child = params.value("sessionId", std::string());
    if (auto it = sessionTargets_.find(child); it != sessionTargets_.end()) {
      hookedTargets_.erase(it->second);
      sessionTargets_.erase(it);
    }
    contexts_.erase(child);
    return;
  }
  if (method == "Runtime.executionContextCreated") {
    const auto& ctx = params.value("context", nlohmann::json::object());
    const auto& aux = ctx.value("auxData", nlohmann::json::object());
    contexts_[sessionId][ctx.value("id", 0L)] = {ctx.value("origin", std::string()),
                                                 aux.value("frameId", std::string()),
                                                 aux.value("isDefault", false)};
    return;
  }
  if (method == "Runtime.executionContextDestroyed") {
    contexts_[sessionId].erase(params.value("executionContextId", 0L));
    return;
  }
  if (method == "Runtime.executionContextsCleared") {
    contexts_[sessionId].clear();
    return;
  }
  if (method == "Runtime.bindingCalled") {
    if (params.value("name", std::string()) != options_.bindingName) return;
    long contextId = params.value("executionContextId", 0L);
    Context context;
    bool known = false;
    if (auto s = contexts_.find(sessionId); s != contexts_.end()) {
      if (auto c = s->second.find(contextId); c != s->second.end()) {
        context = c->second;
        known = true;
      }
    }
    const bool accepted = known && sessionId == pageSession && context.origin == kAppOrigin &&
                          context.frameId == pageTarget && context.isDefault;
    if (!accepted) {
      NSLog("bridge call refused from %@",
            known ? (context.origin.empty() ? std::string("(opaque)") : context.origin)
                  : std::string("(unknown context)"));
      return;
    }
    if (auto l = listener())
      l->bridgeMessage(params.value("payload", std::string()), generation_.load());
    return;
  }
  if (method == "Page.javascriptDialogOpening") {
    openDialog(params, sessionId);
    return;
  }
  if (method == "Page.javascriptDialogClosed") {
    if (auto l = listener()) l->dialogClosed(sessionId);
    return;
  }
  if (sessionId != pageSession) return;
  if (method == "Page.frameNavigated") {
    const auto& frame = params.value("frame", nlohmann::json::object());
    if (frame.contains("parentId") || frame.value("id", std::string()) != pageTarget) return;
    generation_.fetch_add(1);
    auto l = listener();
    if (frame.contains("unreachableUrl")) {
      lastCommitFailed_ = true;
      std::string errorText = lastErrorText_.empty() ? "net::ERR_FAILED" : lastErrorText_;
      lastErrorText_.clear();
      if (l) l->loadFailed(frame.value("unreachableUrl", std::string()), errorText);
    } else {
      lastCommitFailed_ = false;
      if (l) l->documentCommitted(frame.value("url", std::string()), false);
    }
    return;
  }
  if (method == "Page.navigatedWithinDocument") {
    if (params.value("frameId", std::string()) != pageTarget) return;
    if (auto l = listener()) l->documentCommitted(params.value("url", std::string()), true);
    return;
  }
  if (method == "Page.loadEventFired") {
    // The error page's own load is not the end of a successful load.
    if (lastCommitFailed_) return;
    if (auto l = listener()) l->loadFinished();
    return;
  }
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
