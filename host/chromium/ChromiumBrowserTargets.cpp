// The targets the browser hands over: the app's page and what it opens (frames, popups,
// workers), each hooked before it runs; and the sessions of our own on the page (a debugging
// front end's) with the observers of the page's events.
#include "host/chromium/ChromiumBrowser.h"
#include "platform/foundation/NSLog.h"

namespace {
const nlohmann::json kAutoAttach = {
    {"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
}  // namespace

std::optional<std::string> ChromiumBrowser::attach() {
  auto fail = [](const std::string& why) { return std::optional<std::string>(why); };
  auto timeout = options_.startTimeout;
  // The browser-wide auto-attach hands over the page that is already open (and every page opened
  // later) paused before it runs: the first page becomes the app's, hooked on the reader thread
  // as it is handed over. The hooks go out back to back on the page's session, which runs its
  // commands in order, so a navigation sent next comes after them. What the app's navigation
  // needs besides is the blank page's own to be over (its document has a script context): one
  // sent earlier is lost to it. No answer of the browser's is waited for (this call's, an
  // evaluation's): they are no part of the load.
  // The call's answer, once it has come: empty when it succeeded.
  auto answer = std::make_shared<std::optional<std::string>>();
  pipe_->send("Target.setAutoAttach", kAutoAttach, {},
              [this, answer](DevToolsConnection::Result r) {
                std::lock_guard lock(mutex_);
                *answer = r.ok ? std::string() : r.message;
                pageReady_.notify_all();
              });
  std::unique_lock lock(mutex_);
  auto refused = [&answer] { return answer->has_value() && !answer->value().empty(); };
  // A browser that ends meanwhile opens none.
  pageReady_.wait_for(lock, timeout, [this, &refused] {
    return (pageHooked_ && topContext_ != 0) || refused() || !pipe_->isOpen();
  });
  if (pageHooked_ && topContext_ != 0) return std::nullopt;
  if (pageHooked_ && !refused() && pipe_->isOpen())
    return fail("Chromium's page does not answer: timeout");
  if (!answer->has_value() || refused())
    return fail("Chromium did not start (" + answer->value_or("timeout") + "); see its log " +
                options_.process.logFile.string());
  return fail("Chromium opened no page");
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
    {
      std::lock_guard lock(mutex_);
      pageHooked_ = true;
    }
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
  sessionTypes_[child] = type;
  hookSession(child, type, waiting, /*isAppPage=*/false);
}

void ChromiumBrowser::onDetachedFromTarget(const Event& e) {
  std::string child = Event::text(e.params, "sessionId");
  if (auto it = sessionTargets_.find(child); it != sessionTargets_.end()) {
    hookedTargets_.erase(it->second);
    sessionTargets_.erase(it);
  }
  sessionTypes_.erase(child);
  contexts_.erase(child);
}

std::uint64_t ChromiumBrowser::observePage(PageObserver observer, const std::string& sessionId) {
  std::lock_guard lock(observersMutex_);
  observers_[++nextObserver_] = {sessionId, std::move(observer)};
  return nextObserver_;
}

void ChromiumBrowser::stopObservingPage(std::uint64_t id) {
  std::lock_guard lock(observersMutex_);
  observers_.erase(id);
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
