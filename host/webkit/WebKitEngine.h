#pragma once
// WebKitGTK (4.1, GTK 3) as the web view's engine: one page, the app's, in a window of its own on
// the display the engine is given or starts (HeadlessSession), at the phone's CSS size and
// device pixel ratio, with the phone's user agent. Its calls mirror what the host asks of the
// Chromium side (ChromiumBrowser and ChromiumWebView): start and close, evaluation, the bridge,
// the page's load events, its dialogs, the decision on its navigations, the screen, a
// screenshot, and the watch on the web process (crashed or hung: reloaded in a new one).
//
// The page is served the app's origin, http://app.localhost exactly, by a proxy inside the
// process (AppProxy), and keeps its website data (cookies, local storage, IndexedDB) in the
// given folder across runs.
//
// Everything runs on the thread that started the engine, which runs GLib's default main context;
// the listener hears every event there. Nothing the page sends is trusted: messages, dialog
// texts and URLs are bounded and checked before they are handed on.
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/webkit/AppProxy.h"
#include "host/webkit/GObjectRef.h"
#include "host/webkit/HeadlessSession.h"
#include "host/webkit/PageWatch.h"
#include "host/webkit/RequestHook.h"
#include "platform/foundation/AppOrigin.h"
#include "platform/foundation/Result.h"

class WebKitEngine : public std::enable_shared_from_this<WebKitEngine> {
  struct Token {};

 public:
  struct Screen {
    double width = 375, height = 667;
    int scale = 2;  // GDK's scale is whole: the device pixel ratio
    std::string userAgent;
    std::string orientationType = "portraitPrimary";
    int orientationAngle = 0;
  };
  struct Options {
    Screen screen;
    std::filesystem::path webContentFolder;
    // Cookies, storage and caches of the page, kept across runs.
    std::filesystem::path dataFolder;
    std::string bindingName = "__shellBridge";
    // Origins besides the app's own whose top documents may call the bridge (the browser's form,
    // AppOrigin::parseBridgeOrigin); they get `pageScript` before their own scripts.
    AppOrigin::Origins bridgeOrigins;
    std::string pageScript;
    // The display and bus to run on; none: the engine starts its own when the process has no
    // display, else uses the process's.
    std::shared_ptr<HeadlessSession> session;
    PageWatch::Options watch;
    // Every request through the shared URL cache (RequestHook), with the web process extension
    // from this folder (empty: RequestHook::defaultExtensionFolder()); off: none is loaded.
    bool routeThroughURLCache = true;
    std::filesystem::path extensionFolder;
    // WebKit's own remote inspector, served on 127.0.0.1 only (inspectorAddress()). WebKit reads
    // its address once a process, as its first engine starts: only that one can turn it on.
    bool inspector = false;
  };

  struct Navigation {
    std::string url;
    bool isRedirect = false;
    bool newWindow = false;  // a window.open or target=_blank: never opened in the engine
    bool userGesture = false;
  };
  struct Dialog {
    std::string type;  // "alert", "confirm", "prompt", "beforeunload"
    std::string message, defaultPrompt, url;
  };
  using DialogAnswer = std::function<void(bool accept, const std::string& promptText)>;

  class Listener {
   public:
    virtual ~Listener() = default;
    // A top-level navigation (or new window): decide exactly once, now or later on the engine's
    // thread; false keeps the old page.
    virtual void navigationRequested(const Navigation& navigation,
                                     std::function<void(bool allow)> decide) {
      decide(!navigation.newWindow);
    }
    // A call of the top document of an allowed origin; `document` is the generation it came from.
    virtual void bridgeMessage(std::string payload, std::uint64_t document) = 0;
    virtual void loadStarted(const std::string& url) { (void)url; }
    virtual void documentCommitted(const std::string& url, bool withinDocument) {
      (void)url;
      (void)withinDocument;
    }
    // The committed document's load event; never for a failed load.
    virtual void loadFinished() {}
    // A top-level load failed (the engine's error page is not shown: the old page stays).
    virtual void loadFailed(const std::string& url, const std::string& errorText) {
      (void)url;
      (void)errorText;
    }
    // The page waits until `answer` runs (once, on the engine's thread); an answer never given
    // is given as a refusal when the engine closes.
    virtual void dialogOpened(const Dialog& dialog, DialogAnswer answer) {
      answer(true, dialog.defaultPrompt);
    }
    // The web process crashed ("crashed", "memory") or stopped answering ("hung"); the engine
    // reloads the start page in a new one.
    virtual void webProcessGone(const std::string& why) { (void)why; }
  };

  static Result<std::shared_ptr<WebKitEngine>> start(Options options);
  WebKitEngine(Token, Options options);
  ~WebKitEngine();
  WebKitEngine(const WebKitEngine&) = delete;
  WebKitEngine& operator=(const WebKitEngine&) = delete;

  void setListener(std::weak_ptr<Listener> listener) { listener_ = std::move(listener); }
  // Loads the page; the first URL loaded is the start page a new web process gets.
  void load(const std::string& url);

  struct ScriptOutcome {
    bool ok = false;
    std::string value;  // JSON text of the value
    std::string error;
  };
  // Evaluates in the top document (the page's world); `done` runs once, at the latest when
  // `timeout` has passed.
  void evaluate(const std::string& script, std::chrono::milliseconds timeout,
                std::function<void(ScriptOutcome)> done);
  // The body of an async function (`return await ...`), its promise awaited.
  void evaluateAsync(const std::string& body, std::chrono::milliseconds timeout,
                     std::function<void(ScriptOutcome)> done);
  // Evaluates without an answer in the top document `document` only, while it is there: an
  // answer for a document that has gone is dropped with UIWebView's log line.
  void evaluateInDocument(const std::string& script, std::uint64_t document);
  std::uint64_t documentGeneration() const { return generation_; }
  // The top document's origin (empty while there is none that names a site).
  std::string documentOrigin() const;
  std::string url() const;

  void setScreen(const Screen& screen);
  const Screen& screen() const { return options_.screen; }
  void setBackgroundColor(double red, double green, double blue, double alpha);
  // The page as a PNG at the device's pixels; none when it could not be taken within `timeout`.
  void takeScreenshot(std::chrono::milliseconds timeout,
                      std::function<void(std::optional<std::string> png)> done);

  // http://127.0.0.1:PORT of the remote inspector (its target list, and a WebSocket per page);
  // empty when it was not asked for.
  const std::string& inspectorAddress() const { return inspectorAddress_; }

  std::uint64_t webProcessRestarts() const { return restarts_; }
  // Ends the page's web process (a test's crash, a hang's end).
  void terminateWebProcess();
  bool isRunning() const { return view_ != nullptr; }
  // Closes the page, its processes and (when it started them) the display and bus.
  void close();

  WebKitWebView* view() const { return view_; }
  GtkWidget* window() const { return window_; }
  const AppProxy& proxy() const { return *proxy_; }
  // None while the engine does not route through the URL cache.
  const RequestHook* requestHook() const { return hook_.get(); }
  const std::shared_ptr<HeadlessSession>& session() const { return options_.session; }

 private:
  std::string setUp();
  std::string prepareInspector();
  std::string prepareDisplay();
  void connectSignals();
  std::shared_ptr<Listener> listener() const { return listener_.lock(); }
  void resizeWindow();
  // The orientation's script for documents to come (OrientationScript), replacing the last one.
  void installOrientationScript();

  // WebKitEngineEvents.cpp
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                                 gpointer self);
  static void onURIChanged(GObject*, GParamSpec*, gpointer self);
  void webProcessGone(const std::string& why);
  gboolean unreachable(WebKitResponsePolicyDecision* decision);
  void answerDialog(std::uint64_t id, bool accept, const std::string& text);

  // WebKitEngineScript.cpp
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              gpointer self);
  void scriptMessage(const std::string& text);
  // Sends an evaluation (`send` gets its cancellable and its callback's data) bound by `timeout`.
  void runScript(std::chrono::milliseconds timeout, std::function<void(ScriptOutcome)> done,
                 const std::function<void(GCancellable*, gpointer)>& send);

  Options options_;
  bool ownsSession_ = false;
  std::string inspectorAddress_;
  std::weak_ptr<Listener> listener_;
  std::unique_ptr<AppProxy> proxy_;
  GObjectRef<WebKitWebsiteDataManager> data_;
  GObjectRef<WebKitWebContext> context_;
  GObjectRef<WebKitUserContentManager> content_;
  std::unique_ptr<RequestHook> hook_;
  struct UserScriptUnref {
    void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
  };
  std::unique_ptr<WebKitUserScript, UserScriptUnref> orientationScript_;
  GtkWidget* window_ = nullptr;    // a toplevel: GTK holds it until close() destroys it
  WebKitWebView* view_ = nullptr;  // the window's child
  std::unique_ptr<PageWatch> watch_;
  std::string startURL_;
  std::uint64_t generation_ = 1;
  std::string documentToken_;  // the current document's, from its first call
  std::string previousToken_;
  bool loading_ = false, failed_ = false;
  bool hung_ = false;
  std::uint64_t restarts_ = 0;
  std::uint64_t nextDialog_ = 0;
  std::uint64_t dialogInSignal_ = 0;  // the dialog whose signal runs now
  std::map<std::uint64_t, std::shared_ptr<WebKitScriptDialog>> dialogs_;  // awaiting answers
};
