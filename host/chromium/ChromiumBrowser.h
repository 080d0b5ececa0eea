#pragma once
// The browser as the web view's engine: the process, its debugging connection, and the hooks that
// every target of the page gets before it loads anything (request interception, the page's
// events, the phone screen). One page, the app's; popups, frames and workers it opens have their
// requests hooked the same way, but only the app's page gets the bridge binding: an out-of-process
// frame, a popup or a worker has nothing to call native code with.
//
// Events arrive on the connection's reader thread and go to the Listener there: a listener posts
// what it needs to its own thread and never waits for the browser from inside a call.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "host/chromium/ChromiumProcess.h"
#include "host/chromium/DevToolsConnection.h"
#include "host/chromium/RequestInterceptor.h"
#include "host/chromium/SwitchedConnection.h"
#include "host/web/BridgeRefusal.h"
#include "host/web/PageScreen.h"
#include "platform/foundation/AppOrigin.h"
#include "platform/foundation/Result.h"

class ChromiumBrowser : public std::enable_shared_from_this<ChromiumBrowser> {
 public:
  using Screen = PageScreen;
  struct Options {
    ChromiumProcess::Options process;
    Screen screen;
    RequestInterceptor::Options requests;
    std::string bindingName = "__shellBridge";
    // Origins besides the app's own whose top-level documents may call the bridge, in the
    // browser's form (AppOrigin::parseBridgeOrigin); each such document gets `pageScript` (the
    // page side of the bridge) before its own scripts run.
    AppOrigin::Origins bridgeOrigins;
    std::string pageScript;
    bool intercept = true;  // off only for measuring what the hook costs
    std::chrono::milliseconds startTimeout = std::chrono::seconds(30);
  };

  class Listener {
   public:
    virtual ~Listener() = default;
    // A top-level navigation's document request, once per hop (isRedirect for the later ones);
    // decide exactly once, from any thread: false fails the request and the old page stays.
    virtual void navigationRequested(const nlohmann::json& request, bool isRedirect,
                                     std::function<void(bool allow)> decide) = 0;
    // A bridge message from the app's own page, in its top frame; `document` names the document
    // that sent it (see documentGeneration()).
    virtual void bridgeMessage(std::string payload, std::uint64_t document) = 0;
    // The top frame shows a new document (withinDocument: same document, new URL).
    virtual void documentCommitted(const std::string& url, bool withinDocument) = 0;
    // The committed document's load event; never for the browser's error page.
    virtual void loadFinished() = 0;
    // A top-level load failed, once, from one of two sources: its request failed before a
    // response (the old page stays; errorText is the protocol's reason, "NameNotResolved"), or
    // the browser committed its error page (errorText "net::ERR_...").
    virtual void loadFailed(const std::string& url, const std::string& errorText) = 0;
    // A page's alert, confirm or prompt (Page.javascriptDialogOpening's parameters): the page is
    // paused until `answer` runs, once, from any thread. `key` names the target the dialog is in;
    // dialogClosed(key) says it went away without our answer (the page navigated, for one).
    using DialogAnswer = std::function<void(bool accept, const std::string& promptText)>;
    virtual void dialogOpened(const nlohmann::json& dialog, const std::string& key,
                              DialogAnswer answer) {
      (void)key;
      answer(true, dialog.value("defaultPrompt", std::string()));
    }
    virtual void dialogClosed(const std::string& key) { (void)key; }
  };

  // Starts the browser and sets every hook on its page; else the one-line reason it failed.
  static Result<std::shared_ptr<ChromiumBrowser>> start(const Options& options);
  // The same over a connection to a browser that runs already (tests script one); the process,
  // when given, is the browser's, waited for and ended by close().
  static Result<std::shared_ptr<ChromiumBrowser>> connect(
      std::unique_ptr<DevToolsConnection> connection, const Options& options,
      std::unique_ptr<ChromiumProcess> process = {});
  ~ChromiumBrowser();
  ChromiumBrowser(const ChromiumBrowser&) = delete;
  ChromiumBrowser& operator=(const ChromiumBrowser&) = delete;

  void setListener(std::weak_ptr<Listener> listener);
  // Tells the page's own navigation through the same request decision as the page's links.
  void navigate(const std::string& url);
  // Evaluates in the page's top frame, waiting at most `timeout`; `whileWaiting` runs every few
  // milliseconds meanwhile.
  DevToolsConnection::Result evaluate(const std::string& expression,
                                      std::chrono::milliseconds timeout,
                                      const std::function<void()>& whileWaiting = {});
  // Evaluates without waiting, only in the top-frame document `document` (a documentGeneration()
  // value) and only while it is there: an answer for a document that has gone is dropped with a
  // log line, never run in the one that replaced it.
  void evaluateInDocument(const std::string& expression, std::uint64_t document);
  // The origin of the top frame's document `document` as the browser tells it; empty when that
  // document is gone or its script context is not there yet.
  std::string documentOrigin(std::uint64_t document) const;
  // The colour the page shows where it paints nothing (0..1 each).
  void setBackgroundColor(double red, double green, double blue, double alpha);
  // Sends a command to the page's session; onReply runs on the reader thread.
  void sendToPage(const std::string& method, nlohmann::json params,
                  DevToolsConnection::ReplyHandler onReply);
  // Emulates the screen on the page; `onApplied` (optional, reader thread) runs once the
  // browser has taken the new size.
  void setScreen(const Screen& screen, DevToolsConnection::ReplyHandler onApplied = {});
  // Page.screencastFrame's parameters of the page's session, on the reader thread; an empty
  // function stops listening. Starting, stopping and acknowledging are the caller's, through
  // sendToPage.
  void setScreencastListener(std::function<void(const nlohmann::json& frame)> onFrame);
  Screen screen() const;
  // Every event of the app's page session (or of `sessionId`, one of attachToPage's, or of every
  // session on a page when it is kEverySession), as it arrives (reader thread; the observer never
  // waits for the browser, nor stops an observer). Answers a number for stopObservingPage; once
  // that returns, the observer is not running and will not run again.
  using PageObserver = std::function<void(const std::string& method, const nlohmann::json& params)>;
  std::uint64_t observePage(PageObserver observer, const std::string& sessionId = {});
  static constexpr const char* kEverySession = "*";
  void stopObservingPage(std::uint64_t id);
  // A session of its own on the app's page, for a debugging front-end: what it enables or
  // disables there leaves the host's session as it is, and the host's logic never acts on its
  // events. `done` (reader thread) gets the session's id, or nothing when there is none.
  void attachToPage(std::function<void(std::string sessionId)> done);
  void detachFromPage(const std::string& sessionId);
  void sendToSession(const std::string& sessionId, const std::string& method, nlohmann::json params,
                     DevToolsConnection::ReplyHandler onReply);
  // Bumped whenever the top frame's document changes; bridge messages carry the one they came from.
  std::uint64_t documentGeneration() const { return generation_.load(); }
  bool isRunning() const;
  // Runs (reader thread) when the browser that was up ends without close() (killed, crashed,
  // ended by the kernel for memory); set once, before the browser can end.
  void setEndedHandler(std::function<void()> ended);
  // Once the browser has ended: reaps what is left of it, starts a new one with the same options
  // and hooks its page as start() did; else the one-line reason it could not (what it started is
  // then ended and reaped). The listener, the observers and the screen stay; nothing of the old
  // browser's targets is taken for the new one's. Waits for the new browser up to the start
  // timeout, so never on the main thread.
  std::optional<std::string> relaunch();
  // Ends a relaunch under way at once (it then fails) and makes any later one fail.
  void stopRelaunching();
  // Ends and reaps what is left of an ended browser: its process group and the helpers it left.
  void reapEnded();
  // The top document is still the browser's own first page, not yet one the app loaded.
  bool showsStartPage() const { return startPageShown_.load(); }
  // Closes the browser through the protocol (so the profile is written), then waits for it and
  // its helpers; ends them by force after the timeout, or after a short grace when the browser
  // did not take the close (stopped or hung).
  void close(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  pid_t pid() const;
  RequestInterceptor& interceptor() { return *interceptor_; }
  static constexpr const char* kAppOrigin = AppOrigin::kOrigin;

 private:
  struct Context {
    std::string origin;
    std::string frameId;
    bool isDefault = false;
  };
  explicit ChromiumBrowser(Options options);
  // The page hooked and answering; else why not.
  std::optional<std::string> attach();
  // Forgets the targets of a browser that has gone (its reader ended), before a new one starts.
  void forgetTargets();
  std::function<void()> endedHandler() const;
  // An event with the page's ids as they were when it arrived (reader thread).
  struct Event {
    const nlohmann::json& params;
    const std::string& sessionId;
    std::string pageSession, pageTarget;
    // A request of the page's top frame for its document.
    bool isTopDocument() const;
    // A member of the given type, else empty: the browser's messages are not trusted blindly.
    static std::string text(const nlohmann::json& object, const char* key);
    static nlohmann::json object(const nlohmann::json& object, const char* key);
  };
  void onEvent(const std::string& method, const nlohmann::json& params,
               const std::string& sessionId);
  void onRequestPaused(const Event& e);
  void onAttachedToTarget(const Event& e);
  void onDetachedFromTarget(const Event& e);
  void onContextCreated(const Event& e);
  void onContextDestroyed(const Event& e);
  void onContextsCleared(const Event& e);
  void onBindingCalled(const Event& e);
  void onDialogOpening(const Event& e);
  void onDialogClosed(const Event& e);
  void onFrameNavigated(const Event& e);
  void onNavigatedWithinDocument(const Event& e);
  void onLoadEventFired(const Event& e);
  void onScreencastFrame(const Event& e);
  void openDialog(const nlohmann::json& dialog, const std::string& sessionId);
  void hookSession(const std::string& sessionId, const std::string& type, bool resume,
                   bool isAppPage);
  // The script that gives allowed origins' top-level documents the page side of the bridge.
  std::string injectedPageScript() const;
  // Logs a refused bridge call the first time it is refused so.
  void refuseBridgeCall(const BridgeRefusal& refusal);
  void sendEmulation(const std::string& sessionId, const Screen& screen,
                     DevToolsConnection::ReplyHandler onApplied = {});
  std::shared_ptr<Listener> listener() const;
  // A copy taken under mutex_: the send that follows runs without it.
  std::string pageSession() const {
    std::lock_guard lock(mutex_);
    return pageSession_;
  }

  Options options_;
  // Swapped by a relaunch while other threads ask for its pid.
  mutable std::mutex processMutex_;
  std::unique_ptr<ChromiumProcess> process_;
  std::unique_ptr<SwitchedConnection> pipe_;
  std::unique_ptr<RequestInterceptor> interceptor_;
  std::string pageTarget_, pageSession_;  // guarded by mutex_
  // Every hook of the app's page has been sent: a navigation may follow. Guarded by mutex_.
  bool pageHooked_ = false;
  std::atomic<std::uint64_t> generation_{1};
  // The default context of the top frame's document and the generation it belongs to, for
  // answers that must reach that document only; guarded by mutex_.
  long topContext_ = 0;
  std::string topOrigin_;
  std::uint64_t topContextGeneration_ = 0;
  std::atomic<bool> closing_{false};
  // The page is hooked and the browser has not ended since.
  std::atomic<bool> attached_{false};
  std::atomic<bool> relaunchStopped_{false};
  std::function<void()> ended_;  // guarded by mutex_
  std::condition_variable pageReady_;

  // Observers run under their own lock, which stopObservingPage takes: once it returns, none of
  // its observer's calls is still going. Lock order: a relay's session lock, then this one, then
  // what an observer takes in passing (the relay's output, a panel session's, the console's);
  // none of those is held by a thread that comes here.
  std::mutex observersMutex_;
  struct Observer {
    std::string sessionId;  // empty: the app's page session
    PageObserver observer;
    bool wants(const std::string& session, const std::string& pageSession) const {
      return sessionId == kEverySession || session == (sessionId.empty() ? pageSession : sessionId);
    }
  };
  std::map<std::uint64_t, Observer> observers_;
  std::uint64_t nextObserver_ = 0;

  mutable std::mutex mutex_;  // guards listener_, screen_, the page's ids
  std::weak_ptr<Listener> listener_;
  std::function<void(const nlohmann::json&)> screencastListener_;
  std::set<std::string> frontEndSessions_;  // attachToPage's
  Screen screen_;
  std::optional<nlohmann::json> background_;
  // Reader thread only: execution contexts per session, and sessions already hooked.
  std::map<std::string, std::map<long, Context>> contexts_;
  std::set<std::string> hookedTargets_;
  std::map<std::string, std::string> sessionTargets_;  // child session -> its target
  std::map<std::string, std::string> sessionTypes_;    // child session -> its target's type
  std::string topURL_;  // the address of the page's top document, for a refusal's line
  std::set<std::string> refusalsLogged_;
  bool lastCommitFailed_ = false;
  // The top document is still the page the browser started on: its load is not the app's.
  // Written on the reader thread only.
  std::atomic<bool> startPageShown_{true};
  std::string lastErrorText_;
};
