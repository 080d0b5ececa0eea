// The browser-backed web view in this process, with a test URL cache, a loopback server and a
// recording delegate: what the page asks for, and what the delegate hears.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/chromium/ChromiumBrowser.h"
#include "host/chromium/ChromiumWebView.h"
#include "host/chromium/DevToolsRelay.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURLCache.h"
#include "platform/foundation/NSURLError.h"
#include "platform/foundation/RunLoop.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordingPresenter.h"

namespace fs = std::filesystem;

namespace {

// Answers one URL with fixed bytes and nothing else, counting what it was asked, from any thread.
class OneAnswerCache : public NSURLCache {
 public:
  OneAnswerCache(std::string url, std::string body, std::optional<std::string> mime)
      : url_(std::move(url)), body_(std::move(body)), mime_(std::move(mime)) {}
  // The URL is noted before it is compared, so requests that get null are counted too. Only an
  // exact match of the whole URL is answered, and a missing type is passed on as missing.
  Ref<NSCachedURLResponse> cachedResponseForRequest(const NSURLRequest& request) override {
    std::lock_guard lock(mutex_);
    asked_.push_back(request.URL()->absoluteString());
    if (request.URL()->absoluteString() != url_) return nullptr;
    auto response =
        std::make_shared<NSURLResponse>(request.URL(), mime_, body_.size(), std::nullopt);
    return std::make_shared<NSCachedURLResponse>(response, NSData::dataWithString(body_));
  }
  std::size_t timesAsked(const std::string& url) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(asked_.begin(), asked_.end(), url));
  }

 private:
  std::string url_, body_;
  std::optional<std::string> mime_;
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
};

// Keeps navigation questions and load events in separate lists, so a test can tell a navigation
// that was asked about from one that began. A URL containing "refused" is turned down, which lets
// a page choose the outcome by its link.
class RecordingDelegate : public UIWebViewDelegate {
 public:
  bool webViewshouldStartLoadWithRequestnavigationType(UIWebView&, const NSURLRequest& request,
                                                       UIWebViewNavigationType) override {
    asked.push_back(request.URL()->absoluteString());
    return request.URL()->absoluteString().find("refused") == std::string::npos;
  }
  void webViewDidStartLoad(UIWebView& view) override {
    // Stores the loading state as it is during the callback, since by the time a test looks the
    // load may be over.
    events.push_back(std::string("start:") + (view.isLoading() ? "YES" : "NO"));
  }
  void webViewDidFinishLoad(UIWebView&) override { events.push_back("finish"); }
  void webViewdidFailLoadWithError(UIWebView&, const NSError& error) override {
    events.push_back("fail:" + std::to_string(error.code()));
  }
  std::vector<std::string> asked, events;
};

class ChromiumWebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunLoop::main().reset();
    RunLoop::main().bindToCurrentThread();
    // The process id and test name keep test runs side by side out of each other's folders;
    // anything left under the same name is deleted first.
    root_ = fs::temp_directory_path() /
            ("corvel-wv-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "www");
    ChromiumBrowser::Options options;
    options.process.profileFolder = root_ / "profile";
    options.process.logFile = root_ / "chromium.log";
    options.requests.webContentFolder = root_ / "www";
    auto started = ChromiumBrowser::start(options);
    // A failure here ends SetUp with no browser and no view, yet TearDown still runs, which is why
    // it checks browser_.
    ASSERT_TRUE(started) << started.error();
    browser_ = started.take();
    view_ = ChromiumWebView::make(browser_, CGRectMake(0, 0, 375, 667));
    view_->setDelegate(delegate_);
  }
  // The view goes before the browser it was made from, and the folder last, because the profile
  // and log inside it belong to the browser. The shared URL cache is process-wide and would
  // otherwise reach into the next test.
  void TearDown() override {
    view_.reset();
    if (browser_) browser_->close();
    browser_.reset();
    NSURLCache::setSharedURLCache(nullptr);
    RunLoop::main().reset();
    fs::remove_all(root_);
  }
  void page(const std::string& name, const std::string& html) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // load asks for it.
    std::ofstream(root_ / "www" / name) << html;
  }
  // Waits for one more finish than there was before the request, so an earlier load cannot satisfy
  // it. A failed load adds no finish: the wait then runs its full 20 seconds and returns false.
  bool load(const std::string& url) {
    std::size_t finished = count("finish");
    view_->loadRequest(*NSURLRequest::requestWithURL(NSURL::URLWithString(url)));
    return RunLoop::main().runUntil([&] { return count("finish") > finished; },
                                    std::chrono::seconds(20));
  }
  std::size_t count(const std::string& event) const {
    return static_cast<std::size_t>(
        std::count(delegate_->events.begin(), delegate_->events.end(), event));
  }
  std::string eval(const std::string& script) {
    return view_->stringByEvaluatingJavaScriptFromString(script);
  }
  // Evaluates the condition again and again while the loop runs. The double negation turns any
  // value into "true" or "false", so a condition that is still undefined, such as a frame that
  // does not exist yet, simply counts as not met.
  bool waitForPage(const std::string& condition) {
    return RunLoop::main().runUntil([&] { return eval("String(!!(" + condition + "))") == "true"; },
                                    std::chrono::seconds(15));
  }

  fs::path root_;
  std::shared_ptr<ChromiumBrowser> browser_;
  Ref<ChromiumWebView> view_;
  // Belongs to the fixture rather than to the view, so a test that builds a second view keeps the
  // same delegate and what it recorded.
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

// The two pictures have different sizes, 2x3 in the cache and 1x1 on the server, so the size that
// the page reports tells where each came from.
TEST_F(ChromiumWebViewTest, AnImageComesFromTheCacheAnotherGoesOnToTheServer) {
  LoopbackHttpServer server;
  // The length is given because the bytes contain zeros, at which a plain C string would end.
  server.route("/net.gif", {.headers = {{"Content-Type", "image/gif"}},
                            .body = std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14)});
  // The cached bytes are a GIF too, named .png and with no type: the page still gets them.
  const std::string cachedURL = server.url("/cached.png");
  auto cache = std::make_shared<OneAnswerCache>(
      cachedURL, std::string("GIF89a\x02\x00\x03\x00\x00\x00\x00;", 14), std::nullopt);
  NSURLCache::setSharedURLCache(cache);
  page("index.html",
       "<img id=a src='" + cachedURL + "'><img id=b src='" + server.url("/net.gif") + "'>");
  ASSERT_TRUE(load("http://app.localhost/index.html"));
  ASSERT_TRUE(waitForPage("document.images[0].complete && document.images[1].complete"));
  EXPECT_EQ(eval("document.images[0].naturalWidth + 'x' + document.images[0].naturalHeight"),
            "2x3");
  EXPECT_EQ(eval("document.images[1].naturalWidth + 'x' + document.images[1].naturalHeight"),
            "1x1");
  EXPECT_EQ(server.requestCount("/cached.png"), 0u);
  EXPECT_EQ(server.requestCount("/net.gif"), 1u);
  // The cache was consulted for the server's picture as well, once, before the request went on.
  EXPECT_EQ(cache->timesAsked(server.url("/net.gif")), 1u);
  auto counters = browser_->interceptor().counters();
  EXPECT_EQ(counters.fromCache, 1u);
  // At least the page itself comes from the folder; other requests by the browser may add to it.
  EXPECT_GE(counters.fromFolder, 1u);
}

TEST_F(ChromiumWebViewTest, LoadEventsReachTheDelegateAndARefusedNavigationKeepsThePage) {
  page("index.html", "<title>one</title>");
  page("two.html", "<title>two</title>");
  ASSERT_TRUE(load("http://app.localhost/index.html"));
  EXPECT_EQ(delegate_->events, (std::vector<std::string>{"start:YES", "finish"}));
  EXPECT_FALSE(view_->isLoading());
  // The variable lives only as long as the document, so reading 42 later proves that the page was
  // neither replaced nor reloaded.
  eval("window.kept = 42; location.href = '/refused.html'; 1");
  // One question for the first page and one for the refused link.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return delegate_->asked.size() == 2; },
                                       std::chrono::seconds(10)));
  // The condition never holds, so this just runs the loop for 300 ms and gives an unwanted load
  // event time to show up.
  RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(eval("document.title + ':' + window.kept"), "one:42");
  // Still only the start and finish of the first page: a refusal produces no start, finish or
  // failure.
  EXPECT_EQ(delegate_->events.size(), 2u);
  eval("location.href = '/two.html'; 1");
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return count("finish") == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(eval("document.title"), "two");
  EXPECT_EQ(view_->request()->URL()->absoluteString(), "http://app.localhost/two.html");
}

TEST_F(ChromiumWebViewTest, BridgeMessagesComeOnlyFromTheAppsTopFrame) {
  std::vector<std::string> messages;
  view_->setScriptMessageHandler([&](const std::string& m) { messages.push_back(m); });
  page("index.html", "<iframe srcdoc='<p>x</p>'></iframe>");
  ns::LogCapture log;
  ASSERT_TRUE(load("http://app.localhost/index.html"));
  ASSERT_TRUE(waitForPage("frames[0] && frames[0].document.readyState === 'complete'"));
  eval("frames[0].__shellBridge('from the frame'); __shellBridge('from the top'); 1");
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return !messages.empty(); }, std::chrono::seconds(10)));
  RunLoop::main().runUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(messages, std::vector<std::string>{"from the top"});
  EXPECT_TRUE(
      log.contains("bridge call refused from a frame of http://app.localhost inside the "
                   "page http://app.localhost/index.html"))
      << (log.lines().empty() ? "" : log.lines().back());
}

TEST_F(ChromiumWebViewTest, ADevToolsFrontEndThroughTheRelaySeesThePageAndLeavesTheHostsHooks) {
  std::vector<std::string> messages;
  view_->setScriptMessageHandler([&](const std::string& m) { messages.push_back(m); });
  page("index.html", "<title>relayed</title>");
  page("two.html", "<title>two</title>");
  ASSERT_TRUE(load("http://app.localhost/index.html"));
  std::mutex mutex;
  std::vector<nlohmann::json> received;
  // The callback may run outside the test's thread, so the list is guarded. Both it and the mutex
  // are declared before the relay and outlive it.
  auto relay = std::make_unique<DevToolsRelay>(browser_, [&](std::string message) {
    std::lock_guard lock(mutex);
    received.push_back(nlohmann::json::parse(message));
  });
  // Runs the loop for up to 10 seconds until a message with this id is in, then returns a copy, or
  // nothing if none came. Events carry no id and read as 0, so requests must use ids from 1
  // upwards.
  auto reply = [&](int id) -> std::optional<nlohmann::json> {
    RunLoop::main().runUntil(
        [&] {
          std::lock_guard lock(mutex);
          return std::any_of(received.begin(), received.end(),
                             [&](const nlohmann::json& m) { return m.value("id", 0) == id; });
        },
        std::chrono::seconds(10));
    std::lock_guard lock(mutex);
    for (const auto& m : received)
      if (m.value("id", 0) == id) return m;
    return std::nullopt;
  };
  // What a front-end does when it opens and closes: in a session of its own, so that the host's
  // keeps what it enabled.
  relay->fromFrontEnd(R"({"id":1,"method":"Runtime.enable"})");
  relay->fromFrontEnd(
      R"({"id":2,"method":"Runtime.evaluate","params":{"expression":"document.title","returnByValue":true}})");
  auto evaluated = reply(2);
  ASSERT_TRUE(evaluated);
  EXPECT_EQ((*evaluated)["result"]["result"].value("value", ""), "relayed") << evaluated->dump();
  relay->fromFrontEnd(R"({"id":3,"method":"Runtime.disable"})");
  relay->fromFrontEnd(R"({"id":4,"method":"Fetch.disable"})");
  ASSERT_TRUE(reply(4));
  // Fetch is the protocol's request interception. The front-end has to get an error here, because
  // the host decides navigations and serves content through it.
  EXPECT_TRUE((*reply(4)).contains("error"));
  {
    std::lock_guard lock(mutex);
    // Enabling Runtime announces the existing contexts as events, so this shows that events pass
    // through the relay and not only replies.
    EXPECT_TRUE(std::any_of(received.begin(), received.end(), [](const nlohmann::json& m) {
      return m.value("method", "") == "Runtime.executionContextCreated";
    }));
  }
  relay.reset();
  // The bridge still comes through, and navigations are still the delegate's to decide.
  eval("__shellBridge('after the front-end'); 1");
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return !messages.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(messages, std::vector<std::string>{"after the front-end"});
  const std::size_t asked = delegate_->asked.size();
  eval("location.href = '/two.html'; 1");
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return count("finish") == 2; }, std::chrono::seconds(10)));
  // Exactly one more question: the delegate is still asked after the front-end has gone, and not
  // twice.
  EXPECT_EQ(delegate_->asked.size(), asked + 1);
  EXPECT_EQ(eval("document.title"), "two");
}

TEST_F(ChromiumWebViewTest, AHeldRequestIsFailedOnceItsBoundPasses) {
  // A cache that never answers holds the request; the bound fails it and the page goes on.
  class StuckCache : public NSURLCache {
   public:
    Ref<NSCachedURLResponse> cachedResponseForRequest(const NSURLRequest&) override {
      // Waiting gives up the mutex, so release() can take it. The flag also covers a release that
      // comes before the wait, and the 30 seconds keep a failed test from hanging for good.
      std::unique_lock lock(mutex_);
      released_.wait_for(lock, std::chrono::seconds(30), [this] { return release_; });
      return nullptr;
    }
    void release() {
      std::lock_guard lock(mutex_);
      release_ = true;
      released_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
  };
  // The bound is fixed when the browser starts, so the fixture's browser is closed and another
  // started. TearDown also resets the loop and deletes the folder, hence the new binding and
  // directories; it runs again at the end for the second browser.
  TearDown();
  RunLoop::main().bindToCurrentThread();
  fs::create_directories(root_ / "www");
  ChromiumBrowser::Options options;
  options.process.profileFolder = root_ / "profile";
  options.process.logFile = root_ / "chromium.log";
  options.requests.webContentFolder = root_ / "www";
  // Far below the 30 seconds the cache may hold a request, so the bound has to be what ends it.
  options.requests.bound = std::chrono::milliseconds(500);
  auto started = ChromiumBrowser::start(options);
  ASSERT_TRUE(started) << started.error();
  browser_ = started.take();
  view_ = ChromiumWebView::make(browser_, CGRectMake(0, 0, 375, 667));
  view_->setDelegate(delegate_);
  auto cache = std::make_shared<StuckCache>();
  NSURLCache::setSharedURLCache(cache);
  LoopbackHttpServer server;
  page("index.html", "<img src='" + server.url("/stuck.png") + "' onerror='window.failed=true'>");
  ASSERT_TRUE(load("http://app.localhost/index.html"));
  EXPECT_TRUE(waitForPage("window.failed === true"));
  EXPECT_EQ(browser_->interceptor().counters().timedOut, 1u);
  // Failing a held request does not pass it on: the server never hears of it.
  EXPECT_EQ(server.requestCount("/stuck.png"), 0u);
  // Lets the held lookup return now instead of waiting out its time during teardown.
  cache->release();
}

TEST_F(ChromiumWebViewTest, AnotherSitesDialogIsTitledWithItsOriginAndGoesWithItsPage) {
  // The presenter is global, so the test takes it out again at the end and clears the dialogs with
  // it.
  auto presenter = RecordingPresenter::install();
  LoopbackHttpServer server;
  server.route("/site.html", {.headers = {{"Content-Type", "text/html"}}, .body = "<p>site</p>"});
  page("index.html", "<title>home</title>");
  ASSERT_TRUE(load(server.url("/site.html")));
  // The timer raises the alert after eval has returned, so the evaluation does not wait on a
  // dialog that nobody answers.
  eval("setTimeout(function () { alert('from the site'); }, 0); 1");
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return presenter->count("alert") == 1; },
                                       std::chrono::seconds(10)));
  auto alert = *presenter->last("alert");
  EXPECT_EQ(alert.fields.value("title", ""), server.baseURL());
  EXPECT_EQ(alert.fields.value("message", ""), "from the site");
  // Leaving the page takes its unanswered dialog off the screen.
  ASSERT_TRUE(load("http://app.localhost/index.html"));
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return !Presenting::isWaiting(alert.id); },
                                       std::chrono::seconds(10)));
  EXPECT_EQ(eval("document.title"), "home");
  Presenting::setPresenter(nullptr);
  Presenting::reset();
}

TEST_F(ChromiumWebViewTest, APageWhoseRendererIsKnownGoneIsNotWaitedOnUntilTheNextDocument) {
  // What the app does on a failed load, in the delegate's call: scripts the page, one of them
  // waited for.
  struct Scripting : RecordingDelegate {
    void webViewdidFailLoadWithError(UIWebView& view, const NSError& error) override {
      RecordingDelegate::webViewdidFailLoadWithError(view, error);
      auto& web = dynamic_cast<ChromiumWebView&>(view);
      const auto start = std::chrono::steady_clock::now();
      waitedAnswer = web.stringByEvaluatingJavaScriptFromString("document.title");
      waited = std::chrono::steady_clock::now() - start;
      web.evaluateJavaScriptWithoutWaiting("window.ranInTheGonePage = true");
      web.evaluateScript("document.title", [outcome = consoleOutcome](auto o) { *outcome = o; });
    }
    std::string waitedAnswer = "not asked";
    std::chrono::steady_clock::duration waited{};
    std::shared_ptr<std::optional<ChromiumWebView::ScriptOutcome>> consoleOutcome =
        std::make_shared<std::optional<ChromiumWebView::ScriptOutcome>>();
  };
  auto scripting = std::make_shared<Scripting>();
  delegate_ = scripting;
  view_->setDelegate(delegate_);
  page("index.html", "<title>start</title>");
  ASSERT_TRUE(load("http://app.localhost/index.html"));
  // Far longer than the wait the test allows: a wait on the page shows as a bound's length.
  view_->setEvaluationBound(std::chrono::seconds(20));
  // The page stops answering and is crashed, as the renderer watch does with a hung one (which
  // it reports once the browser says the renderer has crashed).
  std::atomic<bool> crashed{false};
  auto observer = browser_->observePage(
      [&](const std::string& method, const nlohmann::json&) {
        if (method == "Inspector.targetCrashed") crashed = true;
      },
      ChromiumBrowser::kEverySession);
  view_->evaluateJavaScriptWithoutWaiting("for (;;) {}");
  browser_->sendToPage("Page.crash", nlohmann::json::object(), {});
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return crashed.load(); }, std::chrono::seconds(30)));
  browser_->stopObservingPage(observer);
  ns::LogCapture log;
  view_->rendererGone("hung");
  EXPECT_EQ(scripting->events.back(), "fail:" + std::to_string(NSURLErrorNetworkConnectionLost));
  EXPECT_LT(scripting->waited, std::chrono::milliseconds(2500))
      << std::chrono::duration_cast<std::chrono::milliseconds>(scripting->waited).count();
  EXPECT_EQ(scripting->waitedAnswer, "");
  ASSERT_TRUE(scripting->consoleOutcome->has_value());
  EXPECT_FALSE((*scripting->consoleOutcome)->ok);
  EXPECT_NE((*scripting->consoleOutcome)->error.find("renderer has gone"), std::string::npos);
  // The waited one and the one sent without waiting; the console's says so in its answer.
  EXPECT_EQ(log.count(ChromiumWebView::kGoneRendererLog), 2u);
  // The start page's new document is scripted as any page is.
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return count("finish") == 2; }, std::chrono::seconds(60)));
  EXPECT_FALSE(view_->rendererKnownGone());
  EXPECT_EQ(eval("document.title + ':' + (window.ranInTheGonePage === true)"), "start:false");
  EXPECT_EQ(view_->rendererRestarts(), 1u);
}

}  // namespace
