// The bridge over a scripted connection: taken only from the app's (and the listed origins') top
// frame in its default world, with the binding on the app's page only, and an answer run only in
// the document that asked.
#include "ChromiumBrowserFixture.h"

namespace chromium_browser_test {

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

}  // namespace chromium_browser_test
