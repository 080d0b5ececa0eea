#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ScriptedConnection.h"
#include "host/chromium/ChromiumBrowser.h"
#include "host/chromium/ChromiumWebView.h"
#include "platform/foundation/NSLog.h"

namespace chromium_browser_test {

using namespace std::chrono_literals;
constexpr const char* kPage = ScriptedConnection::kPageSession;
constexpr const char* kTop = ScriptedConnection::kPageTarget;

// What the browser logic told its listener, in order.
class RecordingListener : public ChromiumBrowser::Listener {
 public:
  void navigationRequested(const nlohmann::json& request, bool isRedirect,
                           std::function<void(bool)> decide) override {
    note("navigation " + request.value("url", std::string()) + (isRedirect ? " redirect" : ""));
    std::lock_guard lock(mutex_);
    decisions.push_back(std::move(decide));
  }
  void bridgeMessage(std::string payload, std::uint64_t) override { note("bridge " + payload); }
  void documentCommitted(const std::string& url, bool withinDocument) override {
    note("committed " + url + (withinDocument ? " within" : ""));
  }
  void loadFinished() override { note("finished"); }
  void loadFailed(const std::string& url, const std::string& errorText) override {
    note("failed " + url + " " + errorText);
  }
  void dialogOpened(const nlohmann::json& dialog, const std::string& key,
                    DialogAnswer answer) override {
    note("dialog " + dialog.value("type", std::string()) + " in " + key);
    std::lock_guard lock(mutex_);
    answers.push_back(std::move(answer));
  }
  void dialogClosed(const std::string& key) override { note("dialog closed in " + key); }

  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    auto out = std::move(events);
    events.clear();
    return out;
  }
  std::vector<std::function<void(bool)>> decisions;
  std::vector<DialogAnswer> answers;

 private:
  void note(std::string what) {
    std::lock_guard lock(mutex_);
    events.push_back(std::move(what));
  }
  std::mutex mutex_;
  std::vector<std::string> events;
};

class ChromiumBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<ScriptedConnection>();
    connection = owned.get();
    ChromiumBrowser::Options options;
    options.requests.consultCache = false;
    options.requests.loadingThreads = 1;
    auto connected = ChromiumBrowser::connect(std::move(owned), options);
    ASSERT_TRUE(connected) << connected.error();
    browser = connected.take();
    browser->setListener(listener);
    connection->clear();
  }
  void TearDown() override {
    if (browser) browser->close(1s);
  }

  // The page's context of this origin, frame and world, under the id.
  void context(long id, const std::string& origin, const std::string& frame, bool isDefault,
               const std::string& session = kPage) {
    connection->emit("Runtime.executionContextCreated",
                     {{"context",
                       {{"id", id},
                        {"origin", origin},
                        {"auxData", {{"frameId", frame}, {"isDefault", isDefault}}}}}},
                     session);
  }
  void bridgeCall(long contextId, const std::string& payload, const std::string& session = kPage) {
    connection->emit(
        "Runtime.bindingCalled",
        {{"name", "__shellBridge"}, {"executionContextId", contextId}, {"payload", payload}},
        session);
  }
  bool waitForSent(const std::string& method, std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (connection->sent(method).size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  ScriptedConnection* connection = nullptr;
  std::shared_ptr<RecordingListener> listener = std::make_shared<RecordingListener>();
  std::shared_ptr<ChromiumBrowser> browser;
};

TEST_F(ChromiumBrowserTest, ThePageIsHookedAndResumedWhenItIsHandedOver) {
  // SetUp cleared what attaching sent; attach once more on a fresh browser to see it.
  auto owned = std::make_unique<ScriptedConnection>();
  auto* fresh = owned.get();
  auto connected = ChromiumBrowser::connect(std::move(owned), {});
  ASSERT_TRUE(connected) << connected.error();
  auto other = connected.take();
  for (const char* method : {"Fetch.enable", "Runtime.addBinding", "Page.enable",
                             "Emulation.setDeviceMetricsOverride"}) {
    auto sent = fresh->sent(method);
    ASSERT_EQ(sent.size(), 1u) << method;
    EXPECT_EQ(sent[0].sessionId, kPage) << method;
  }
  EXPECT_EQ(fresh->sent("Runtime.runIfWaitingForDebugger").size(), 1u);
  other->close(1s);
}

TEST_F(ChromiumBrowserTest, TheStartPageIsNavigatedRightAfterTheHooksWithoutWaitingForThePage) {
  // The blank page runs but never answers anything, nor does the browser answer its own set-up
  // call: the start waits for neither, and the navigation follows the hooks on the page's session.
  auto owned = std::make_unique<ScriptedConnection>();
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> order;  // method, session
  owned->onSend = [&](const ScriptedConnection::Command& c) {
    std::lock_guard lock(mutex);
    order.emplace_back(c.method, c.sessionId);
  };
  owned->withhold = [](const ScriptedConnection::Command& c) {
    return c.method == "Runtime.evaluate" || c.method == "Target.setAutoAttach";
  };
  auto connected = ChromiumBrowser::connect(std::move(owned), {});
  ASSERT_TRUE(connected) << connected.error();
  auto other = connected.take();
  other->navigate("http://app.localhost/index.html");
  other->close(1s);
  std::lock_guard lock(mutex);
  auto at = [&](const std::string& method) {
    for (std::size_t i = 0; i < order.size(); ++i)
      if (order[i].first == method && order[i].second == kPage) return static_cast<long>(i);
    return -1L;
  };
  const long navigation = at("Page.navigate");
  ASSERT_GE(navigation, 0);
  for (const char* hook :
       {"Fetch.enable", "Runtime.addBinding", "Page.enable", "Runtime.enable",
        "Emulation.setDeviceMetricsOverride", "Runtime.runIfWaitingForDebugger"}) {
    EXPECT_GE(at(hook), 0) << hook;
    EXPECT_LT(at(hook), navigation) << hook << " came after the navigation";
  }
  EXPECT_EQ(at("Runtime.evaluate"), -1L) << "the start waited for an evaluation";
}

TEST_F(ChromiumBrowserTest, AStartWhoseBrowserRefusesOrOpensNoPageFailsWithTheReason) {
  struct Case {
    const char* name;
    bool answers, refuses, handsOverPage;
    std::string error;
  };
  const std::string log = "; see its log " + ChromiumBrowser::Options{}.process.logFile.string();
  const Case cases[] = {
      {"refused", true, true, false, "Chromium did not start (no such domain)" + log},
      {"silent", false, false, false, "Chromium did not start (timeout)" + log},
      {"no page", true, false, false, "Chromium opened no page"},
      {"a page that never runs", true, false, true, "Chromium's page does not answer: timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto owned = std::make_unique<ScriptedConnection>();
    owned->handsOverPage = c.handsOverPage;
    owned->blankPageRuns = false;
    owned->withhold = [&c](const ScriptedConnection::Command& command) {
      return !c.answers && command.method == "Target.setAutoAttach";
    };
    owned->answer = [&c](const ScriptedConnection::Command& command)
        -> std::optional<DevToolsConnection::Result> {
      if (c.refuses && command.method == "Target.setAutoAttach")
        return DevToolsConnection::Result::failure(DevToolsError::Protocol, "no such domain");
      return std::nullopt;
    };
    ChromiumBrowser::Options options;
    options.startTimeout = 300ms;
    auto connected = ChromiumBrowser::connect(std::move(owned), options);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error(), c.error);
  }
}

TEST_F(ChromiumBrowserTest, TheBridgeIsTakenOnlyFromTheAppsTopFrameInItsDefaultWorld) {
  struct Case {
    const char* name;
    std::string origin, frame;
    bool isDefault;
    std::string session;
    bool accepted;
    const char* logged;  // the refusal's line, whole
  };
  const std::string app = "http://app.localhost";
  const std::vector<Case> cases = {
      {"the app's page", app, kTop, true, kPage, true, nullptr},
      {"a page of another origin", "http://evil.test", kTop, true, kPage, false,
       "bridge call refused from a page of the unlisted origin http://evil.test"},
      {"the app's origin in a child frame", app, "child-frame", true, kPage, false,
       "bridge call refused from a frame of http://app.localhost inside the page "
       "http://app.localhost/index.html"},
      {"another origin in a child frame", "http://evil.test", "child-frame", true, kPage, false,
       "bridge call refused from a frame of http://evil.test inside the page "
       "http://app.localhost/index.html"},
      {"an out-of-process frame's session", "http://other.test", "oopif", true, "frame-session",
       false,
       "bridge call refused from a frame of http://other.test inside the page "
       "http://app.localhost/index.html"},
      {"an isolated world", app, kTop, false, kPage, false,
       "bridge call refused from an isolated world (not the page's own scripts) of "
       "http://app.localhost"},
      {"a popup's session", app, "popup-target", true, "popup-session", false,
       "bridge call refused from a popup of http://app.localhost"},
      {"a worker's session", app, "", true, "worker-session", false,
       "bridge call refused from a worker of http://app.localhost"},
      {"a session the browser never handed over", app, kTop, true, "stray-session", false,
       "bridge call refused from a target of type (none) of http://app.localhost"},
      {"an opaque origin", "", kTop, true, kPage, false,
       "bridge call refused from a page of an opaque origin"},
      {"a frame whose origin breaks the line", "http://x.test\n[log] forged", "child-frame", true,
       kPage, false,
       "bridge call refused from a frame of http://x.test?[log] forged inside the page "
       "http://app.localhost/index.html"},
  };
  const std::pair<const char*, const char*> targets[] = {
      {"popup-session", "page"}, {"frame-session", "iframe"}, {"worker-session", "worker"}};
  for (const auto& [session, type] : targets)
    connection->emit("Target.attachedToTarget",
                     {{"sessionId", session},
                      {"targetInfo", {{"type", type}, {"targetId", std::string(session) + "-t"}}},
                      {"waitingForDebugger", false}},
                     kPage);
  connection->emit("Page.frameNavigated",
                   {{"frame", {{"id", kTop}, {"url", "http://app.localhost/index.html"}}}}, kPage);
  listener->take();
  long id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ns::LogCapture log;
    context(id, c.origin, c.frame, c.isDefault, c.session);
    bridgeCall(id, "[1]", c.session);
    ++id;
    auto events = listener->take();
    if (c.accepted) {
      EXPECT_EQ(events, std::vector<std::string>{"bridge [1]"});
    } else {
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(log.lines(), std::vector<std::string>{c.logged});
    }
  }
  // A context that is gone, or was never announced, is unknown; a refusal already named is not
  // logged again, however often the page calls.
  ns::LogCapture log;
  context(50, app, kTop, true);
  connection->emit("Runtime.executionContextDestroyed", {{"executionContextId", 50}}, kPage);
  bridgeCall(50, "[2]");
  bridgeCall(99, "[3]");
  for (int i = 0; i < 3; ++i) bridgeCall(2, "[4]");
  EXPECT_TRUE(listener->take().empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{"bridge call refused from an unknown context"});
}

TEST_F(ChromiumBrowserTest, OnlyTheTopDocumentRequestIsTheListenersToDecide) {
  struct Case {
    const char* name;
    std::string session, frame, type;
    bool asked;
  };
  const std::vector<Case> cases = {
      {"the top document", kPage, kTop, "Document", true},
      {"a child frame's document", kPage, "child-frame", "Document", false},
      {"an image of the page", kPage, kTop, "Image", false},
      {"a popup's document", "popup-session", kTop, "Document", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connection->clear();
    std::string id = "r" + std::to_string(++n);
    connection->emit("Fetch.requestPaused",
                     {{"requestId", id},
                      {"frameId", c.frame},
                      {"resourceType", c.type},
                      {"request", {{"url", "http://example.test/" + id}, {"method", "GET"}}}},
                     c.session);
    if (c.asked) {
      ASSERT_EQ(listener->take(), std::vector<std::string>{"navigation http://example.test/" + id});
      // The listener refuses: the request is failed, never continued.
      listener->decisions.back()(false);
      ASSERT_TRUE(waitForSent("Fetch.failRequest", 1));
      EXPECT_EQ(connection->sent("Fetch.failRequest")[0].params["errorReason"], "Aborted");
      EXPECT_TRUE(connection->sent("Fetch.continueRequest").empty());
    } else {
      ASSERT_TRUE(waitForSent("Fetch.continueRequest", 1));
      EXPECT_TRUE(listener->take().empty());
    }
  }
}

TEST_F(ChromiumBrowserTest, TheAppsHostUnderAnotherNameIsNoPageToShow) {
  int n = 0;
  for (const char* url : {"http://u@app.localhost/e.html", "http://u:p@APP.localhost/",
                          "http://app.localhost:8080/index.html"}) {
    SCOPED_TRACE(url);
    connection->clear();
    ns::LogCapture log;
    connection->emit("Fetch.requestPaused",
                     {{"requestId", "u" + std::to_string(++n)},
                      {"frameId", kTop},
                      {"resourceType", "Document"},
                      {"request", {{"url", url}, {"method", "GET"}}}},
                     kPage);
    // Stopped before anyone is asked, the old page kept; the address (it may hold a password)
    // is not logged.
    auto failed = connection->sent("Fetch.failRequest");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].params["errorReason"], "Aborted");
    EXPECT_TRUE(listener->take().empty());
    EXPECT_TRUE(log.contains("Refused a navigation to the app's host under another name"));
  }
}

TEST_F(ChromiumBrowserTest, AFailedTopLoadIsToldOnceFromEitherSource) {
  // The document's response failed: the load is stopped there, with the browser's reason.
  connection->emit("Fetch.requestPaused",
                   {{"requestId", "d1"},
                    {"frameId", kTop},
                    {"resourceType", "Document"},
                    {"responseErrorReason", "NameNotResolved"},
                    {"request", {{"url", "http://nowhere.test/"}}}},
                   kPage);
  EXPECT_EQ(listener->take(),
            std::vector<std::string>{"failed http://nowhere.test/ NameNotResolved"});
  ASSERT_EQ(connection->sent("Fetch.failRequest").size(), 1u);

  // A child frame's failed response goes on to its error page unreported.
  connection->emit("Fetch.requestPaused",
                   {{"requestId", "d2"},
                    {"frameId", "child-frame"},
                    {"resourceType", "Document"},
                    {"responseErrorReason", "Failed"}},
                   kPage);
  EXPECT_TRUE(listener->take().empty());
  EXPECT_EQ(connection->sent("Fetch.continueRequest").size(), 1u);

  // The browser's own navigation failed: its error page commits, with the reason the navigation's
  // reply gave, and that error page's load does not count as a finished load.
  connection->answer =
      [](const ScriptedConnection::Command& c) -> std::optional<DevToolsConnection::Result> {
    if (c.method == "Page.navigate")
      return DevToolsConnection::Result{
          true, {{"errorText", "net::ERR_CONNECTION_REFUSED"}}, {}, {}};
    return std::nullopt;
  };
  browser->navigate("http://127.0.0.1:9/");
  connection->emit("Page.frameNavigated",
                   {{"frame",
                     {{"id", kTop},
                      {"url", "chrome-error://chromewebdata/"},
                      {"unreachableUrl", "http://127.0.0.1:9/"}}}},
                   kPage);
  connection->emit("Page.loadEventFired", nlohmann::json::object(), kPage);
  EXPECT_EQ(listener->take(),
            std::vector<std::string>{"failed http://127.0.0.1:9/ net::ERR_CONNECTION_REFUSED"});

  // Without a reason from the navigation, the generic one; then a good load is told in full.
  connection->emit("Page.frameNavigated",
                   {{"frame", {{"id", kTop}, {"unreachableUrl", "http://127.0.0.1:9/b"}}}}, kPage);
  connection->emit("Page.frameNavigated",
                   {{"frame", {{"id", kTop}, {"url", "http://app.localhost/index.html"}}}}, kPage);
  connection->emit("Page.loadEventFired", nlohmann::json::object(), kPage);
  EXPECT_EQ(listener->take(),
            (std::vector<std::string>{"failed http://127.0.0.1:9/b net::ERR_FAILED",
                                      "committed http://app.localhost/index.html", "finished"}));
}

TEST_F(ChromiumBrowserTest, ADialogIsAnsweredOnceAndLeavingAPageIsNeverHeld) {
  connection->emit("Page.javascriptDialogOpening",
                   {{"type", "prompt"}, {"message", "name?"}, {"defaultPrompt", "x"}}, kPage);
  ASSERT_EQ(listener->take(), std::vector<std::string>{"dialog prompt in page-session"});
  listener->answers.back()(true, "typed");
  listener->answers.back()(false, "");
  auto answers = connection->sent("Page.handleJavaScriptDialog");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].params, (nlohmann::json{{"accept", true}, {"promptText", "typed"}}));
  EXPECT_EQ(answers[0].sessionId, kPage);

  connection->emit("Page.javascriptDialogOpening", {{"type", "beforeunload"}}, kPage);
  EXPECT_TRUE(listener->take().empty());
  EXPECT_EQ(connection->sent("Page.handleJavaScriptDialog").size(), 2u);

  // An answer that comes after the browser closed goes nowhere.
  connection->emit("Page.javascriptDialogOpening", {{"type", "alert"}}, kPage);
  auto log = connection->log;
  browser->close(1s);  // lets go of the connection
  connection = nullptr;
  listener->answers.back()(true, "");
  EXPECT_EQ(log->sent("Page.handleJavaScriptDialog").size(), 2u);
  browser.reset();
}

TEST_F(ChromiumBrowserTest, MistypedEventMembersAreReadAsMissing) {
  // Members of the wrong type do not stop the logic (nor the reader thread).
  connection->emit("Runtime.executionContextCreated", {{"context", {{"id", "7"}, {"origin", 5}}}},
                   kPage);
  connection->emit("Runtime.bindingCalled", {{"name", 3}, {"payload", nullptr}}, kPage);
  connection->emit("Page.frameNavigated", {{"frame", "top"}}, kPage);
  connection->emit("Fetch.requestPaused",
                   {{"requestId", "m1"}, {"frameId", 1}, {"resourceType", nullptr}}, kPage);
  // The request without its "request" member is failed by the interceptor, never left paused.
  EXPECT_TRUE(waitForSent("Fetch.failRequest", 1));
  EXPECT_TRUE(listener->take().empty());
}

TEST_F(ChromiumBrowserTest, TheWatchdogHasEndedBeforeTheConnectionGoes) {
  // A browser whose held requests time out at once, and whose connection holds the watchdog in
  // the middle of failing one until the test lets it go.
  auto owned = std::make_unique<ScriptedConnection>();
  auto log = owned->log;
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<bool> goneDuringSend{false};
  owned->onSend = [&entered, released, log, &goneDuringSend](const auto& command) {
    if (command.method != "Fetch.failRequest" ||
        command.params.value("errorReason", "") != "TimedOut")
      return;
    entered.set_value();
    released.wait();
    goneDuringSend = log->destroyed.load();
  };
  auto* scripted = owned.get();
  ChromiumBrowser::Options options;
  options.requests.consultCache = false;
  options.requests.bound = 20ms;
  auto connected = ChromiumBrowser::connect(std::move(owned), options);
  ASSERT_TRUE(connected) << connected.error();
  auto other = connected.take();
  other->setListener(listener);  // holds the navigation: nobody decides it
  scripted->emit("Fetch.requestPaused",
                 {{"requestId", "held"},
                  {"frameId", kTop},
                  {"resourceType", "Document"},
                  {"request", {{"url", "http://example.test/"}, {"method", "GET"}}}},
                 kPage);
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
  std::thread closer([&other] {
    other->close(1s);
    other.reset();
  });
  // A close that did not wait for the watchdog would take the connection away meanwhile.
  std::this_thread::sleep_for(200ms);
  release.set_value();
  closer.join();
  EXPECT_FALSE(goneDuringSend);
  EXPECT_TRUE(log->destroyed);
}

TEST_F(ChromiumBrowserTest, ADecisionThatComesAfterTheBrowserClosedIsDroppedUnsent) {
  for (bool browserGone : {false, true}) {
    SCOPED_TRACE(browserGone ? "browser gone" : "browser closed");
    if (!browser) SetUp();
    connection->emit("Fetch.requestPaused",
                     {{"requestId", "late"},
                      {"frameId", kTop},
                      {"resourceType", "Document"},
                      {"request", {{"url", "http://example.test/"}, {"method", "GET"}}}},
                     kPage);
    ASSERT_EQ(listener->take(), std::vector<std::string>{"navigation http://example.test/"});
    auto decide = listener->decisions.back();
    auto log = connection->log;
    browser->close(1s);
    connection = nullptr;
    if (browserGone) browser.reset();
    // The close failed the held request, once.
    ASSERT_EQ(log->sent("Fetch.failRequest").size(), 1u);
    ns::LogCapture captured;
    decide(true);
    decide(false);
    EXPECT_EQ(log->sent("Fetch.failRequest").size(), 1u);
    EXPECT_TRUE(log->sent("Fetch.continueRequest").empty());
    EXPECT_EQ(captured.count("a decision on request late came after the browser closed; dropped"),
              2u);
    browser.reset();
  }
}

TEST_F(ChromiumBrowserTest, OnlyTheAppsPageGetsTheBindingOtherTargetsAreStillHooked) {
  struct Target {
    const char* session;
    const char* type;
    const char* from;  // the session that announces it
  };
  const Target targets[] = {
      {"popup-session", "page", ""},
      {"oopif-session", "iframe", kPage},
      {"worker-session", "worker", kPage},
      {"shared-session", "shared_worker", ""},
      {"service-session", "service_worker", ""},
  };
  for (const auto& t : targets) {
    SCOPED_TRACE(t.type);
    connection->clear();
    connection->emit(
        "Target.attachedToTarget",
        {{"sessionId", t.session},
         {"targetInfo", {{"type", t.type}, {"targetId", std::string(t.session) + "-t"}}},
         {"waitingForDebugger", true}},
        t.from);
    EXPECT_TRUE(connection->sent("Runtime.addBinding").empty());
    EXPECT_TRUE(connection->sent("Page.addScriptToEvaluateOnNewDocument").empty());
    auto resumed = connection->sent("Runtime.runIfWaitingForDebugger");
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0].sessionId, t.session);
    // Dedicated workers' requests are their page's; every other target intercepts its own.
    if (std::string(t.type) != "worker") {
      auto hooked = connection->sent("Fetch.enable");
      ASSERT_EQ(hooked.size(), 1u);
      EXPECT_EQ(hooked[0].sessionId, t.session);
    }
  }
}

TEST_F(ChromiumBrowserTest, AllowedOriginsCallFromTheirTopFrameAndGetThePageScript) {
  auto owned = std::make_unique<ScriptedConnection>();
  auto* remote = owned.get();
  ChromiumBrowser::Options options;
  options.requests.consultCache = false;
  options.requests.loadingThreads = 1;
  options.bridgeOrigins = {"https://m.example.com"};
  options.pageScript = "/* page side */";
  auto connected = ChromiumBrowser::connect(std::move(owned), options);
  ASSERT_TRUE(connected) << connected.error();
  auto other = connected.take();
  auto heard = std::make_shared<RecordingListener>();
  other->setListener(heard);

  auto injected = remote->sent("Page.addScriptToEvaluateOnNewDocument");
  ASSERT_EQ(injected.size(), 1u);
  EXPECT_EQ(injected[0].sessionId, kPage);
  const std::string source = injected[0].params.value("source", "");
  EXPECT_NE(source.find("/* page side */"), std::string::npos);
  EXPECT_NE(source.find("window.top!==window"), std::string::npos) << source;
  EXPECT_NE(source.find(R"(["https://m.example.com"].indexOf(location.origin)<0)"),
            std::string::npos)
      << source;

  struct Case {
    const char* origin;
    const char* frame;
    bool accepted;
  };
  const Case cases[] = {
      {"https://m.example.com", kTop, true},       {"http://app.localhost", kTop, true},
      {"https://m.example.com:8443", kTop, false}, {"http://m.example.com", kTop, false},
      {"https://a.m.example.com", kTop, false},    {"https://m.example.com", "child-frame", false},
  };
  long id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " in " + c.frame);
    remote->emit("Runtime.executionContextCreated",
                 {{"context",
                   {{"id", id},
                    {"origin", c.origin},
                    {"auxData", {{"frameId", c.frame}, {"isDefault", true}}}}}},
                 kPage);
    remote->emit("Runtime.bindingCalled",
                 {{"name", "__shellBridge"}, {"executionContextId", id++}, {"payload", "[5]"}},
                 kPage);
    auto events = heard->take();
    EXPECT_EQ(events.size(), c.accepted ? 1u : 0u);
  }
  other->close(1s);
  // Without allowed origins nothing is injected at all.
  EXPECT_TRUE(connection->sent("Page.addScriptToEvaluateOnNewDocument").empty());
}

TEST_F(ChromiumBrowserTest, AnAnswerRunsOnlyInTheDocumentThatAsked) {
  auto navigated = [&](const std::string& url) {
    connection->emit("Page.frameNavigated", {{"frame", {{"id", kTop}, {"url", url}}}}, kPage);
  };
  connection->answer =
      [](const ScriptedConnection::Command& c) -> std::optional<DevToolsConnection::Result> {
    // The browser refuses a context that has gone.
    if (c.method == "Runtime.evaluate" && c.params.value("contextId", 0L) == 7)
      return DevToolsConnection::Result::failure(DevToolsError::Protocol,
                                                 "Cannot find context with specified id");
    return std::nullopt;
  };
  // The browser may tell the new context before or after the commit.
  navigated("http://app.localhost/a.html");
  context(5, "http://app.localhost", kTop, true);
  const auto first = browser->documentGeneration();
  EXPECT_EQ(browser->documentOrigin(first), "http://app.localhost");
  connection->emit("Runtime.executionContextsCleared", nlohmann::json::object(), kPage);
  context(6, "https://m.example.com", kTop, true);
  navigated("https://m.example.com/");
  const auto second = browser->documentGeneration();
  ASSERT_NE(first, second);
  EXPECT_EQ(browser->documentOrigin(first), "");
  EXPECT_EQ(browser->documentOrigin(second), "https://m.example.com");

  connection->clear();
  ns::LogCapture log;
  browser->evaluateInDocument("late()", first);
  EXPECT_TRUE(connection->sent("Runtime.evaluate").empty());
  EXPECT_EQ(log.count(UIWebView::kDroppedAnswerLog), 1u);
  browser->evaluateInDocument("now()", second);
  auto sent = connection->sent("Runtime.evaluate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].params.value("expression", ""), "now()");
  EXPECT_EQ(sent[0].params.value("contextId", 0L), 6);

  // The document went in the browser before the answer arrived there.
  connection->emit("Runtime.executionContextsCleared", nlohmann::json::object(), kPage);
  context(7, "https://m.example.com", kTop, true);
  navigated("https://m.example.com/next");
  browser->evaluateInDocument("raced()", browser->documentGeneration());
  EXPECT_EQ(log.count(UIWebView::kDroppedAnswerLog), 2u);
}

TEST_F(ChromiumBrowserTest, TheBlankPageBeforeTheFirstLoadHasNoOrigin) {
  // The browser's first document, and any page with an opaque origin, is nobody's site: there
  // is no page there from which to withhold anything.
  context(4, "null", kTop, true);
  EXPECT_EQ(browser->documentOrigin(browser->documentGeneration()), "");
  connection->emit("Page.frameNavigated",
                   {{"frame", {{"id", kTop}, {"url", "http://app.localhost/index.html"}}}}, kPage);
  context(5, "http://app.localhost", kTop, true);
  EXPECT_EQ(browser->documentOrigin(browser->documentGeneration()), "http://app.localhost");
}

TEST_F(ChromiumBrowserTest, TheBackgroundColourReachesThePageOncePerChange) {
  // Set on the web view, as the main controller does once a page has loaded.
  auto view = ChromiumWebView::make(browser, {});
  view->setBackgroundColor(UIColor::whiteColor());
  EXPECT_EQ(*view->backgroundColor(), *UIColor::whiteColor());
  browser->setBackgroundColor(1, 1, 1, 1);
  browser->setBackgroundColor(0, 0.5, 2, -1);
  auto sent = connection->sent("Emulation.setDefaultBackgroundColorOverride");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].sessionId, kPage);
  EXPECT_EQ(sent[0].params["color"],
            (nlohmann::json{{"r", 255}, {"g", 255}, {"b", 255}, {"a", 1.0}}));
  EXPECT_EQ(sent[1].params["color"],
            (nlohmann::json{{"r", 0}, {"g", 128}, {"b", 255}, {"a", 0.0}}));
}

TEST(ChromiumWebViewDialogs, APageWithoutAnOriginIsNamedByItsTopPageNeverAsTheApp) {
  struct Case {
    const char* page;
    const char* top;
    const char* title;
  };
  const Case cases[] = {
      {"http://app.localhost/index.html", "http://app.localhost/index.html", ""},
      {"https://evil.example/x.html", "http://app.localhost/index.html", "https://evil.example"},
      {"about:blank", "http://app.localhost/index.html", "http://app.localhost"},
      {"about:srcdoc", "http://app.localhost/index.html", "http://app.localhost"},
      {"data:text/html,<script>alert(1)</script>", "https://m.example.com/",
       "https://m.example.com"},
      {"about:blank", "", "about:blank"},
      {"", "", "about:blank"},
      {"http://u@app.localhost/", "http://app.localhost/index.html", "http://app.localhost"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChromiumWebView::dialogTitle(c.page, c.top), c.title) << c.page << " in " << c.top;
}

}  // namespace chromium_browser_test
