#pragma once
// Each test runs in a process of its own (as CTest runs them): GTK opens one display a process,
// and a test that lets the engine end its own display leaves none for a later one.
// What the WebKit engine's tests share: a bundle's www folder and a device's data folder of
// their own, the engine started on a display and bus it starts itself, the GLib loop turned
// until an event has come (with a deadline), and a listener that records what the page did.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/webkit/WebKitEngine.h"
#include "support/Deadlines.h"

namespace webkit_test {

inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Mobile/15E148 Corvel/1.0";

// Turns the loop until `done` holds or the deadline passes; answers whether it holds.
inline bool spinUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = kLoadedMachineWait) {
  auto end = std::chrono::steady_clock::now() + deadline;
  // A wake-up now and then, so that the deadline is seen while nothing else happens.
  guint tick = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

class Recorder : public WebKitEngine::Listener {
 public:
  void bridgeMessage(std::string payload, std::uint64_t document) override {
    messages.push_back(std::move(payload));
    lastDocument = document;
  }
  void loadFinished() override { ++finished; }
  void loadFailed(const std::string& url, const std::string& errorText) override {
    failures.push_back(url + " " + errorText);
  }
  void navigationRequested(const WebKitEngine::Navigation& navigation,
                           std::function<void(bool)> decide) override {
    navigations.push_back(navigation);
    decide(allowNavigation ? allowNavigation(navigation) : !navigation.newWindow);
  }
  void dialogOpened(const WebKitEngine::Dialog& dialog,
                    WebKitEngine::DialogAnswer answer) override {
    dialogs.push_back(dialog);
    if (answerDialog)
      answerDialog(dialog, std::move(answer));
    else
      answer(true, dialog.defaultPrompt);
  }
  void webProcessGone(const std::string& why) override { gone.push_back(why); }

  std::vector<std::string> messages, failures, gone;
  std::vector<WebKitEngine::Navigation> navigations;
  std::vector<WebKitEngine::Dialog> dialogs;
  std::uint64_t lastDocument = 0;
  int finished = 0;
  std::function<bool(const WebKitEngine::Navigation&)> allowNavigation;
  std::function<void(const WebKitEngine::Dialog&, WebKitEngine::DialogAnswer)> answerDialog;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine's own display and bus, never the machine's.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    char pattern[] = "/tmp/corvel-webkit-test-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    folder_ = pattern;
    www_ = folder_ / "bundle" / "www";
    std::filesystem::create_directories(www_);
  }
  void TearDown() override {
    if (engine_) engine_->close();
    engine_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  void write(const std::filesystem::path& relative, const std::string& text) {
    auto path = www_ / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  WebKitEngine::Options options() {
    WebKitEngine::Options o;
    o.screen.width = 390;
    o.screen.height = 844;
    o.screen.scale = 2;
    o.screen.userAgent = kUserAgent;
    o.webContentFolder = www_;
    o.dataFolder = folder_ / "device" / "Library" / "WebKit";
    return o;
  }

  // Starts the engine and loads `url`, until its load event.
  void startAndLoad(const std::string& url, WebKitEngine::Options o) {
    auto started = WebKitEngine::start(std::move(o));
    ASSERT_TRUE(started) << started.error();
    engine_ = started.take();
    engine_->setListener(recorder_);
    int before = recorder_->finished;
    engine_->load(url);
    ASSERT_TRUE(spinUntil([&] { return recorder_->finished > before; })) << "no load event";
  }
  void startAndLoad(const std::string& url) { startAndLoad(url, options()); }

  // The value of an expression in the page, as JSON text (fails the test when there is none).
  std::string eval(const std::string& script) {
    std::optional<WebKitEngine::ScriptOutcome> outcome;
    engine_->evaluate(script, std::chrono::seconds(30),
                      [&](WebKitEngine::ScriptOutcome o) { outcome = std::move(o); });
    EXPECT_TRUE(spinUntil([&] { return outcome.has_value(); }));
    if (!outcome) return "(no answer)";
    EXPECT_TRUE(outcome->ok) << script << ": " << outcome->error;
    return outcome->value;
  }

  std::filesystem::path folder_, www_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<WebKitEngine> engine_;
};

}  // namespace webkit_test
