// The browser's start over its debugging connection, its close, and the events of its targets
// handed to their handlers (the other ChromiumBrowser*.cpp files, one concern each).
#include "host/chromium/ChromiumBrowser.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "host/chromium/DevToolsPipe.h"
#include "platform/foundation/NSLog.h"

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
  browser->pipe_ = std::make_unique<SwitchedConnection>(std::move(connection));
  browser->interceptor_ = std::make_unique<RequestInterceptor>(*browser->pipe_, options.requests);
  // Events go through a raw pointer that the browser outlives: the pipe is closed and its reader
  // joined in the destructor before the members go.
  ChromiumBrowser* self = browser.get();
  browser->pipe_->start(
      [self](const std::string& method, const nlohmann::json& params, const std::string& session) {
        self->onEvent(method, params, session);
      },
      [self] {
        if (self->closing_.load()) return;
        NSLog("Chromium closed the connection");
        // A start that waits for the page learns at once that none is coming.
        {
          std::lock_guard lock(self->mutex_);
          self->pageReady_.notify_all();
        }
        // Only a browser that was up has ended: one that dies while it starts fails its start.
        if (!self->attached_.exchange(false)) return;
        if (auto ended = self->endedHandler()) ended();
      });
  if (auto why = browser->attach()) {
    browser->close(std::chrono::seconds(2));
    return Result<std::shared_ptr<ChromiumBrowser>>::failure(*why);
  }
  browser->attached_ = true;
  return Result<std::shared_ptr<ChromiumBrowser>>::success(std::move(browser));
}

void ChromiumBrowser::setEndedHandler(std::function<void()> ended) {
  std::lock_guard lock(mutex_);
  ended_ = std::move(ended);
}

std::function<void()> ChromiumBrowser::endedHandler() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::optional<std::string> ChromiumBrowser::relaunch() {
  if (closing_.load() || relaunchStopped_.load()) return "the host is ending";
  // The old browser's processes go first: the new one takes over the same profile.
  reapEnded();
  auto launched = ChromiumProcess::launch(options_.process);
  if (!launched) return launched.error();
  auto process = launched.take();
  auto next = std::make_unique<DevToolsPipe>(process->takeCommandFd(), process->takeReplyFd());
  // No event of the old browser is handled any more from here: its targets can be forgotten.
  pipe_->shutdown();
  forgetTargets();
  {
    std::lock_guard lock(processMutex_);
    process_ = std::move(process);
    if (relaunchStopped_.load()) process_->kill();
  }
  pipe_->replace(std::move(next));
  if (auto why = attach()) {
    reapEnded();
    return why;
  }
  attached_ = true;
  return std::nullopt;
}

void ChromiumBrowser::stopRelaunching() {
  relaunchStopped_ = true;
  // A browser that is starting is ended, so that the start waits for nothing more.
  std::lock_guard lock(processMutex_);
  if (process_ && !attached_.load()) process_->kill();
}

void ChromiumBrowser::reapEnded() {
  std::unique_ptr<ChromiumProcess> ended;
  {
    std::lock_guard lock(processMutex_);
    ended = std::move(process_);
  }
  if (!ended) return;
  // What the browser's end left (its helpers leave with it) is ended with it.
  ended->kill();
  ended->waitForExit(std::chrono::seconds(5));
}

void ChromiumBrowser::forgetTargets() {
  {
    std::lock_guard lock(mutex_);
    pageTarget_.clear();
    pageSession_.clear();
    pageHooked_ = false;
    frontEndSessions_.clear();
    topContext_ = 0;
    topOrigin_.clear();
    topContextGeneration_ = 0;
  }
  // The reader's own, and the reader has ended.
  contexts_.clear();
  hookedTargets_.clear();
  sessionTargets_.clear();
  lastCommitFailed_ = false;
  startPageShown_ = true;
  lastErrorText_.clear();
}

ChromiumBrowser::~ChromiumBrowser() {
  close(std::chrono::seconds(5));
}

void ChromiumBrowser::setListener(std::weak_ptr<Listener> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

std::shared_ptr<ChromiumBrowser::Listener> ChromiumBrowser::listener() const {
  std::lock_guard lock(mutex_);
  return listener_.lock();
}

void ChromiumBrowser::sendToPage(const std::string& method, nlohmann::json params,
                                 DevToolsConnection::ReplyHandler onReply) {
  pipe_->send(method, std::move(params), pageSession(), std::move(onReply));
}

bool ChromiumBrowser::isRunning() const {
  return attached_.load() && pipe_ && pipe_->isOpen() && !closing_.load();
}

pid_t ChromiumBrowser::pid() const {
  std::lock_guard lock(processMutex_);
  return process_ ? process_->pid() : -1;
}

void ChromiumBrowser::close(std::chrono::milliseconds timeout) {
  if (closing_.exchange(true)) return;
  std::unique_ptr<ChromiumProcess> process;
  {
    std::lock_guard lock(processMutex_);
    process = std::move(process_);
  }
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
  if (process && !process->waitForExit(grace)) {
    if (pipe_) pipe_->closeCommands();
    if (!process->waitForExit(std::chrono::seconds(1))) process->kill();
    process->waitForExit(std::chrono::seconds(5));
  }
  // The loading threads finish before the connection goes; the reader before the interceptor.
  if (interceptor_) interceptor_->waitIdle();
  pipe_.reset();
  interceptor_.reset();
  process.reset();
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
