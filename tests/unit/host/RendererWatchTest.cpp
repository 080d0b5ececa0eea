#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ScriptedConnection.h"
#include "host/web/RendererWatch.h"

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
  void startWatching() {
    watch = std::make_unique<RendererWatch>(browser, RendererWatch::Options{20ms, 150ms},
                                            [this](const std::string& why) {
                                              {
                                                std::lock_guard lock(mutex);
                                                reports.push_back(why);
                                              }
                                              reported.notify_all();
                                            });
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
};

TEST_F(RendererWatchTest, ACrashIsReportedOncePerIncidentFromWhicheverSessionHearsIt) {
  startWatching();
  connection->emit("Inspector.targetCrashed", json::object(), kPage);
  connection->emit("Inspector.targetCrashed", json::object(), kFrontEnd);
  EXPECT_EQ(reportsOnce(1), std::vector<std::string>{"crashed"});
  // The dead page answers nothing, and that is not a second incident.
  EXPECT_EQ(reportsOnce(2, kSeveralDeadlines), std::vector<std::string>{"crashed"});
  EXPECT_TRUE(connection->sent("Page.crash").empty());
  // The new renderer answers; its own crash is a new incident.
  const std::size_t before = connection->sent("Runtime.evaluate").size();
  answering = true;
  // A second evaluation goes out only once the first was answered (or given up on, later).
  for (int i = 0; i < 500 && connection->sent("Runtime.evaluate").size() < before + 2; ++i)
    std::this_thread::sleep_for(10ms);
  connection->emit("Inspector.targetCrashed", json::object(), kPage);
  EXPECT_EQ(reportsOnce(2), (std::vector<std::string>{"crashed", "crashed"}));
}

TEST_F(RendererWatchTest, APageThatAnswersNothingIsHungUnlessADialogOrTheDebuggerHoldsIt) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> events;  // (method, session)
    bool hung;
  };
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
    reports.clear();
    connection->clear();
    startWatching();
    for (const auto& [method, session] : c.events)
      connection->emit(method, json::object(), session);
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
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].sessionId, kPage);
  EXPECT_TRUE(connection->sent("Page.crash").empty());
}

}  // namespace renderer_watch_test
