#include "ChromiumBrowserFixture.h"

namespace chromium_browser_test {

TEST_F(ChromiumBrowserTest, ThePageIsHookedAndResumedWhenItIsHandedOver) {
  // SetUp cleared what attaching sent; attach once more on a fresh browser to see it.
  auto owned = std::make_unique<ScriptedConnection>();
  auto* fresh = owned.get();
  auto connected = ChromiumBrowser::connect(std::move(owned), {});
  ASSERT_TRUE(connected) << connected.error();
  auto other = connected.take();
  // Each command must go out once and under the page's session. Their order is not checked here.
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

TEST_F(ChromiumBrowserTest, OnlyTheTopDocumentRequestIsTheListenersToDecide) {
  struct Case {
    const char* name;
    std::string session, frame, type;
    bool asked;
  };
  // The listener is asked only when session, frame and resource type all match. Each later row
  // breaks one of the three and must be continued without a question.
  const std::vector<Case> cases = {
      {"the top document", kPage, kTop, "Document", true},
      {"a child frame's document", kPage, "child-frame", "Document", false},
      {"an image of the page", kPage, kTop, "Image", false},
      {"a popup's document", "popup-session", kTop, "Document", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the last case's commands, or waitForSent would count them and return too early.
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
      // Waiting for the continue first means that the request has been dealt with by the time the
      // listener's silence is checked.
      ASSERT_TRUE(waitForSent("Fetch.continueRequest", 1));
      EXPECT_TRUE(listener->take().empty());
    }
  }
}

TEST_F(ChromiumBrowserTest, TheAppsHostUnderAnotherNameIsNoPageToShow) {
  int n = 0;
  // The host is the app's in each, but user info, a password with capitals in the host, or a port
  // makes the address differ from the app's own origin.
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
    // Read without waiting: the refusal has to be sent while the event itself is handled.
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
  // The address comes from the paused request and the reason from its responseErrorReason, so no
  // page commit is needed for the report.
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
  // The reply only supplies the reason. The failure is reported when the error page commits with
  // its unreachableUrl, and the two are joined in the one event expected below.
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
  // The reason from the earlier navigation must have been used up: the second error page gets
  // net::ERR_FAILED and not the refused connection again. The load event counts once more because
  // a real page has committed since.
  EXPECT_EQ(listener->take(),
            (std::vector<std::string>{"failed http://127.0.0.1:9/b net::ERR_FAILED",
                                      "committed http://app.localhost/index.html", "finished"}));
}

TEST_F(ChromiumBrowserTest, ADialogIsAnsweredOnceAndLeavingAPageIsNeverHeld) {
  connection->emit("Page.javascriptDialogOpening",
                   {{"type", "prompt"}, {"message", "name?"}, {"defaultPrompt", "x"}}, kPage);
  // The key told to the listener is the id of the session that opened the dialog.
  ASSERT_EQ(listener->take(), std::vector<std::string>{"dialog prompt in page-session"});
  listener->answers.back()(true, "typed");
  // The second answer has to be ignored. The protocol command takes effect on the dialog that is
  // open, so a late one could hit another dialog.
  listener->answers.back()(false, "");
  auto answers = connection->sent("Page.handleJavaScriptDialog");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].params, (nlohmann::json{{"accept", true}, {"promptText", "typed"}}));
  EXPECT_EQ(answers[0].sessionId, kPage);

  // A beforeunload dialog is answered by the browser logic itself, without the listener, which
  // brings the number of answers to two.
  connection->emit("Page.javascriptDialogOpening", {{"type", "beforeunload"}}, kPage);
  EXPECT_TRUE(listener->take().empty());
  EXPECT_EQ(connection->sent("Page.handleJavaScriptDialog").size(), 2u);

  // An answer that comes after the browser closed goes nowhere.
  connection->emit("Page.javascriptDialogOpening", {{"type", "alert"}}, kPage);
  // The log is shared and outlives the connection, so it can still be read after close has
  // destroyed that.
  auto log = connection->log;
  browser->close(1s);  // lets go of the connection
  connection = nullptr;
  listener->answers.back()(true, "");
  EXPECT_EQ(log->sent("Page.handleJavaScriptDialog").size(), 2u);
  // Leaves nothing for TearDown to close a second time.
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
  // Checked after the failed request has been seen, so the earlier events have been handled by
  // then. None of them may turn into a call to the listener.
  EXPECT_TRUE(listener->take().empty());
}

TEST_F(ChromiumBrowserTest, TheWatchdogHasEndedBeforeTheConnectionGoes) {
  // A browser whose held requests time out at once, and whose connection holds the watchdog in
  // the middle of failing one until the test lets it go.
  auto owned = std::make_unique<ScriptedConnection>();
  auto log = owned->log;
  // entered tells the test that the watchdog is inside a send, and release lets that send go on.
  std::promise<void> entered, release;
  // A shared future can be copied, which the lambda below needs in order to be stored as a
  // function object.
  auto released = release.get_future().share();
  std::atomic<bool> goneDuringSend{false};
  owned->onSend = [&entered, released, log, &goneDuringSend](const auto& command) {
    // Lets other commands through at once. The filter on TimedOut also keeps a failure sent by
    // close from fulfilling entered a second time, which would throw.
    if (command.method != "Fetch.failRequest" ||
        command.params.value("errorReason", "") != "TimedOut")
      return;
    entered.set_value();
    released.wait();
    // Read after the wait and still inside the send, so it shows whether the connection was
    // destroyed under the watchdog's feet.
    goneDuringSend = log->destroyed.load();
  };
  auto* scripted = owned.get();
  ChromiumBrowser::Options options;
  options.requests.consultCache = false;
  // The held navigation passes this bound almost at once, which makes the watchdog fail it with
  // TimedOut.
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
  // Close must not start before the watchdog is in the middle of its send, or the test would miss
  // the overlap it is about.
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
  // Closing runs on its own thread because it has to wait for the watchdog, and the watchdog waits
  // for the release made below by this one.
  std::thread closer([&other] {
    other->close(1s);
    other.reset();
  });
  // A close that did not wait for the watchdog would take the connection away meanwhile.
  std::this_thread::sleep_for(200ms);
  release.set_value();
  closer.join();
  EXPECT_FALSE(goneDuringSend);
  // Shows that the connection did go in the end, so the check above is not met merely because
  // nothing was destroyed.
  EXPECT_TRUE(log->destroyed);
}

TEST_F(ChromiumBrowserTest, ADecisionThatComesAfterTheBrowserClosedIsDroppedUnsent) {
  // In the first round the closed browser object still exists, in the second it has been destroyed
  // as well. The kept decision must cope with both.
  for (bool browserGone : {false, true}) {
    SCOPED_TRACE(browserGone ? "browser gone" : "browser closed");
    // The first round ends by resetting the browser, so the second builds a new browser and
    // connection here.
    if (!browser) SetUp();
    connection->emit("Fetch.requestPaused",
                     {{"requestId", "late"},
                      {"frameId", kTop},
                      {"resourceType", "Document"},
                      {"request", {{"url", "http://example.test/"}, {"method", "GET"}}}},
                     kPage);
    ASSERT_EQ(listener->take(), std::vector<std::string>{"navigation http://example.test/"});
    // A copy, so it stays callable after the browser and its held request are gone.
    auto decide = listener->decisions.back();
    auto log = connection->log;
    browser->close(1s);
    connection = nullptr;
    if (browserGone) browser.reset();
    // The close failed the held request, once.
    ASSERT_EQ(log->sent("Fetch.failRequest").size(), 1u);
    ns::LogCapture captured;
    // Both kinds of answer are tried. Each is logged as dropped, which gives the two lines counted
    // below, and neither may add a command to the one that close sent.
    decide(true);
    decide(false);
    EXPECT_EQ(log->sent("Fetch.failRequest").size(), 1u);
    EXPECT_TRUE(log->sent("Fetch.continueRequest").empty());
    EXPECT_EQ(captured.count("a decision on request late came after the browser closed; dropped"),
              2u);
    browser.reset();
  }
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
  // The same white as the view has just set, so nothing may be sent for it.
  browser->setBackgroundColor(1, 1, 1, 1);
  // Values outside 0 to 1 are clamped. Colour parts are scaled to 255 and rounded, so 0.5 gives
  // 127.5 and then 128, and 2 gives 255. Alpha is not scaled, and -1 becomes 0.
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
  // An empty title stands for the app's own page. Another page is named by its origin, one without
  // an origin by that of its top page, and "about:blank" is left when neither has one. An address
  // with user info before the app's host does not count as the app, so it gets a visible title
  // instead of the empty one.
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
