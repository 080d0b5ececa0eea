#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ScriptedConnection.h"
#include "host/chromium/RendererWatch.h"

namespace renderer_watch_test {

using namespace std::chrono_literals;
using nlohmann::json;
constexpr const char* kPage = ScriptedConnection::kPageSession;
constexpr const char* kFrontEnd = "front-end-session";

class RendererWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<ScriptedConnection>();
    connection = owned.get();
    ChromiumBrowser::Options options;
    options.requests.loadingThreads = 1;
    auto connected = ChromiumBrowser::connect(std::move(owned), options);
    ASSERT_TRUE(connected) << connected.error();
    browser = connected.take();
    connection->clear();
    // The page answers nothing until a test says it does.
    connection->withhold = [this](const ScriptedConnection::Command& c) {
      return c.method == "Runtime.evaluate" && !answering.load();
    };
  }
  void TearDown() override {
    watch.reset();
    if (browser) browser->close(1s);
  }
  void startWatching(std::chrono::milliseconds crashWait = 150ms,
                     std::chrono::milliseconds reloadWait = 30s) {
    watch = std::make_unique<RendererWatch>(
        browser, RendererWatch::Options{20ms, 150ms, crashWait, reloadWait},
        [this](const std::string& why) {
          {
            std::lock_guard lock(mutex);
            reports.push_back(why);
          }
          reported.notify_all();
        },
        [this] {
          {
            std::lock_guard lock(mutex);
            ++reloadsAsked;
          }
          reported.notify_all();
        });
  }
  // The start page commits in the page's top frame: a new document of the app's.
  void commitStartPage() {
    connection->emit(
        "Page.frameNavigated",
        {{"frame",
          {{"id", ScriptedConnection::kPageTarget}, {"url", "http://app.localhost/index.html"}}}},
        kPage);
  }
  // Waits until `count` more evaluations have gone out.
  void waitForEvaluations(std::size_t count) {
    const std::size_t target = connection->sent("Runtime.evaluate").size() + count;
    for (int i = 0; i < 500 && connection->sent("Runtime.evaluate").size() < target; ++i)
      std::this_thread::sleep_for(10ms);
  }
  // The reloads asked for once `count` have come, or what came within the wait.
  int reloadsOnce(int count, std::chrono::milliseconds wait = 5s) {
    std::unique_lock lock(mutex);
    reported.wait_for(lock, wait, [&] { return reloadsAsked >= count; });
    return reloadsAsked;
  }
  // The reports once `count` have come, or what came within a generous wait.
  std::vector<std::string> reportsOnce(std::size_t count, std::chrono::milliseconds wait = 5s) {
    std::unique_lock lock(mutex);
    reported.wait_for(lock, wait, [&] { return reports.size() >= count; });
    return reports;
  }
  // Long enough for several deadlines to pass.
  static constexpr auto kSeveralDeadlines = 700ms;

  ScriptedConnection* connection = nullptr;
  std::shared_ptr<ChromiumBrowser> browser;
  std::unique_ptr<RendererWatch> watch;
  std::atomic<bool> answering{false};
  std::mutex mutex;
  std::condition_variable reported;
  std::vector<std::string> reports;
  int reloadsAsked = 0;
};

TEST_F(RendererWatchTest, ACrashIsReportedOncePerIncidentFromWhicheverSessionHearsIt) {
  startWatching();
  connection->emit("Inspector.targetCrashed", json::object(), kPage);
  connection->emit("Inspector.targetCrashed", json::object(), kFrontEnd);
  EXPECT_EQ(reportsOnce(1), std::vector<std::string>{"crashed"});
  // The dead page answers nothing, and that is not a second incident.
  EXPECT_EQ(reportsOnce(2, kSeveralDeadlines), std::vector<std::string>{"crashed"});
  EXPECT_TRUE(connection->sent("Page.crash").empty());
  // The new renderer answers from the start page; its own crash is a new incident.
  commitStartPage();
  answering = true;
  // A second evaluation goes out only once the first was answered (or given up on, later).
  waitForEvaluations(2);
  connection->emit("Inspector.targetCrashed", json::object(), kPage);
  EXPECT_EQ(reportsOnce(2), (std::vector<std::string>{"crashed", "crashed"}));
}

TEST_F(RendererWatchTest, APageThatAnswersNothingIsHungUnlessADialogOrTheDebuggerHoldsIt) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> events;  // (method, session)
    bool hung;
  };
  // The events come after the watch has started. Each hold appears alone and then released, which
  // shows that the release lets the silence count as a hang again.
  const Case cases[] = {
      {"nothing holds it", {}, true},
      {"a dialog is open", {{"Page.javascriptDialogOpening", kPage}}, false},
      {"the debugger is paused", {{"Debugger.paused", kFrontEnd}}, false},
      {"the dialog was answered",
       {{"Page.javascriptDialogOpening", kPage}, {"Page.javascriptDialogClosed", kPage}},
       true},
      {"the debugger resumed",
       {{"Debugger.paused", kFrontEnd}, {"Debugger.resumed", kFrontEnd}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No watch is alive at this point, since each round ends by resetting it, so the list can be
    // cleared without the lock.
    reports.clear();
    connection->clear();
    startWatching();
    for (const auto& [method, session] : c.events)
      connection->emit(method, json::object(), session);
    // A hang returns as soon as it is reported and may take up to 5 s on a slow machine; an
    // expected silence has to be waited out in full.
    auto got = reportsOnce(1, c.hung ? 5s : kSeveralDeadlines);
    EXPECT_EQ(got, c.hung ? std::vector<std::string>{"hung"} : std::vector<std::string>{});
    if (c.hung) {
      // Once, however long it stays silent; crashed so that the next load gets a new renderer.
      EXPECT_EQ(reportsOnce(2, kSeveralDeadlines), std::vector<std::string>{"hung"});
      auto crash = connection->sent("Page.crash");
      ASSERT_EQ(crash.size(), 1u);
      EXPECT_EQ(crash[0].sessionId, kPage);
    } else {
      EXPECT_TRUE(connection->sent("Page.crash").empty());
    }
    watch.reset();
  }
}

TEST_F(RendererWatchTest, APageThatAnswersIsNeverReported) {
  answering = true;
  startWatching();
  EXPECT_TRUE(reportsOnce(1, kSeveralDeadlines).empty());
  auto sent = connection->sent("Runtime.evaluate");
  // At least two evaluations prove that the watch went on asking after the first answer, so the
  // empty report list is not due to an idle watch. It also guards the access to sent[0].
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].sessionId, kPage);
  EXPECT_TRUE(connection->sent("Page.crash").empty());
}

TEST_F(RendererWatchTest, AHangIsReportedOnceTheBrowserHasCrashedTheRenderer) {
  // A load sent before the crash has happened would go to the dying renderer and be lost.
  startWatching(30s);
  for (int i = 0; i < 500 && connection->sent("Page.crash").empty(); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(connection->sent("Page.crash").size(), 1u);
  EXPECT_TRUE(reportsOnce(1, kSeveralDeadlines).empty());
  // The crash it asked for is the hang's end, not an incident of its own.
  connection->emit("Inspector.targetCrashed", json::object(), kPage);
  EXPECT_EQ(reportsOnce(1), std::vector<std::string>{"hung"});
  connection->emit("Inspector.targetCrashed", json::object(), kFrontEnd);
  EXPECT_EQ(reportsOnce(2, kSeveralDeadlines), std::vector<std::string>{"hung"});
  EXPECT_EQ(connection->sent("Page.crash").size(), 1u);
}

TEST_F(RendererWatchTest, AReloadThatDoesNotTakeIsAskedAgainUntilANewDocumentAnswers) {
  startWatching(150ms, 200ms);
  connection->emit("Inspector.targetCrashed", json::object(), kPage);
  ASSERT_EQ(reportsOnce(1), std::vector<std::string>{"crashed"});
  // The reload was lost: nothing new comes, and the start page is asked for again, each time
  // without a second incident.
  EXPECT_GE(reloadsOnce(2), 2);
  // The page answering from the document that was reported gone is not the page back.
  answering = true;
  waitForEvaluations(3);
  const int whileOld = reloadsOnce(1);
  EXPECT_GT(reloadsOnce(whileOld + 1), whileOld);
  // The start page commits and answers: no more reloads, and the watch looks for hangs again.
  commitStartPage();
  waitForEvaluations(2);
  const int settled = reloadsOnce(1);
  EXPECT_EQ(reloadsOnce(settled + 1, kSeveralDeadlines), settled);
  EXPECT_EQ(reportsOnce(1), std::vector<std::string>{"crashed"});
  answering = false;
  EXPECT_EQ(reportsOnce(2), (std::vector<std::string>{"crashed", "hung"}));
}

TEST_F(RendererWatchTest, APageLostWithItsBrowserIsNotReportedButItsReloadIsConfirmed) {
  answering = true;
  startWatching(150ms, 200ms);
  watch->pageLost();
  // The browser's new page answers from its own first page before the start page comes.
  waitForEvaluations(2);
  EXPECT_GE(reloadsOnce(1), 1);
  commitStartPage();
  waitForEvaluations(2);
  const int settled = reloadsOnce(1);
  EXPECT_EQ(reloadsOnce(settled + 1, kSeveralDeadlines), settled);
  EXPECT_TRUE(reportsOnce(1, 10ms).empty());
}

}  // namespace renderer_watch_test
