#pragma once
// Shared set-up of the web shell's tests: the main run loop bound to the test's thread with a
// manual clock, a recording presenter, fake web views, an empty bundle folder of the test's own,
// and a plugin class whose every call is written to a journal the test reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "platform/foundation/Environment.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/webshell/PluginRegistry.h"
#include "platform/webshell/ShellPlugin.h"
#include "platform/webshell/ShellViewController.h"
#include "support/FakeWebView.h"
#include "support/RecordingPresenter.h"

namespace webshell_test {

using nlohmann::json;

// Log lines that contain the fragment (LogCapture itself matches whole lines).
inline std::size_t logLinesContaining(const ns::LogCapture& log, std::string_view fragment) {
  std::size_t found = 0;
  for (const auto& line : log.lines())
    if (line.find(fragment) != std::string::npos) ++found;
  return found;
}

struct Journal {
  int made = 0;
  int resets = 0;
  std::vector<Ref<UIWebView>> madeWith;
  bool initializedWithController = false;
  std::vector<PluginCommand> commands;
  std::vector<std::vector<json>> withDictArguments;
  std::vector<std::optional<json>> withDictOptions;
};

// "echo" answers its first argument on the success callback; "both" exists in both forms (the
// older one must win); "plainOnly" only as a plain action; "boom" throws.
class JournalPlugin : public ShellPlugin {
 public:
  JournalPlugin(Ref<UIWebView> webView, std::shared_ptr<Journal> journal)
      : ShellPlugin(webView), journal_(std::move(journal)) {
    ++journal_->made;
    journal_->madeWith.push_back(webView);
    registerAction("echo", [this](const PluginCommand& command) {
      journal_->commands.push_back(command);
      commandDelegate()->sendPluginResultcallbackId(
          std::make_shared<PluginResult>(CommandStatusOK, command.argumentAtIndex(0)),
          command.callbackId());
    });
    registerAction("plainOnly",
                   [this](const PluginCommand& command) { journal_->commands.push_back(command); });
    auto withDict = [this](std::vector<json>& arguments, const json* options) {
      journal_->withDictArguments.push_back(arguments);
      journal_->withDictOptions.push_back(options ? std::optional<json>(*options) : std::nullopt);
    };
    registerWithDictAction("both", withDict);
    registerAction("both",
                   [this](const PluginCommand& command) { journal_->commands.push_back(command); });
    registerAction("boom", [](const PluginCommand&) { throw std::runtime_error("bad argument"); });
  }
  void pluginInitialize() override {
    journal_->initializedWithController = viewController() != nullptr && commandDelegate();
  }
  void onReset() override { ++journal_->resets; }

 private:
  std::shared_ptr<Journal> journal_;
};

class WebShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunLoop::main().reset();
    RunLoop::main().setManualClock(true);
    RunLoop::main().bindToCurrentThread();
    NSNotificationCenter::defaultCenter().removeAllObservers();
    presenter_ = RecordingPresenter::install();
    bundle_ = std::filesystem::temp_directory_path() /
              ("webshell-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(bundle_);
    std::filesystem::create_directories(bundle_ / "www");
    writeBundle(json::object(), json::object());
    PluginRegistry::registerClass("JournalPlugin", [journal = journal_](Ref<UIWebView> view) {
      return std::make_shared<JournalPlugin>(std::move(view), journal);
    });
  }

  void TearDown() override {
    PluginRegistry::unregisterClass("JournalPlugin");
    NSNotificationCenter::defaultCenter().removeAllObservers();
    Presenting::setPresenter(nullptr);
    Presenting::reset();
    RunLoop::main().reset();
    RunLoop::main().setManualClock(false);
    std::filesystem::remove_all(bundle_);
  }

  void writeBundle(const json& info, const json& settings) {
    ASSERT_TRUE(PropertyList::writeFile(bundle_ / "Info.plist", info));
    ASSERT_TRUE(PropertyList::writeFile(bundle_ / "Settings.plist", settings));
    ns::Environment::setBundleFolder(bundle_);
    NSBundle::reloadMainBundle();
  }

  // A controller whose view has loaded, with "Svc" (and "Alias") served by JournalPlugin.
  Ref<ShellViewController> loadedController() {
    auto controller = std::make_shared<ShellViewController>();
    controller->setPluginConfiguration(
        {{"Svc", "JournalPlugin"}, {"Alias", "JournalPlugin"}, {"Unregistered", "NoSuchClass"}});
    controller->loadViewIfNeeded();
    return controller;
  }

  Ref<FakeWebView> view() const { return webViews_.last(); }

  std::shared_ptr<Journal> journal_ = std::make_shared<Journal>();
  std::shared_ptr<RecordingPresenter> presenter_;
  FakeWebView::Installation webViews_;
  std::filesystem::path bundle_;
};

}  // namespace webshell_test
