#pragma once
// The browser logic over a scripted DevTools connection: what it sent, what its listener heard.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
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

}  // namespace chromium_browser_test
