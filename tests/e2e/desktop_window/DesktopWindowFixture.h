#pragma once
// `corvel --desktop` on a desktop of its own (Xvfb, openbox, a private session bus), driven
// through its JSON console beside the window and through the desktop's tools (xdotool, wmctrl,
// xwd). The demo bundle is copied so that its store look-up points at a closed local port.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "support/HostProcess.h"
#include "support/VirtualDisplay.h"

namespace desktop_e2e {

namespace fs = std::filesystem;
using nlohmann::json;

// The demo bundle's window class and name (its CFBundleIdentifier and CFBundleDisplayName).
inline const std::string kWindowClass = "com.corvel.mobile";
inline const std::string kDisplayName = "Corvel";

class DesktopWindowEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("corvel-desktop-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    bundle_ = root_ / "bundle";
    fs::copy(fs::path(CORVEL_SOURCE_DIR) / "app", bundle_, fs::copy_options::recursive);
    std::ifstream in(bundle_ / "Settings.plist");
    std::stringstream text;
    text << in.rdbuf();
    std::ofstream(bundle_ / "Settings.plist") << std::regex_replace(
        text.str(), std::regex("https://store\\.corvel\\.example"), "http://127.0.0.1:9");
    ASSERT_TRUE(desktop_.ready()) << desktop_.error();
    // The host and what it starts inherit these: this desktop, its bus and private XDG folders.
    for (const auto& entry : desktop_.environment(xdgFolders())) {
      auto eq = entry.find('=');
      ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
  }
  void TearDown() override {
    host_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  std::vector<std::string> xdgFolders() const {
    return {"XDG_DATA_HOME=" + (root_ / "data").string(),
            "XDG_CONFIG_HOME=" + (root_ / "config").string(),
            "XDG_CACHE_HOME=" + (root_ / "cache").string(), "XDG_DATA_DIRS=/usr/share",
            "XDG_CURRENT_DESKTOP="};
  }

  std::vector<std::string> desktopArguments(const std::string& device,
                                            const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args{"--desktop", "--bundle", bundle_.string(), "--device",
                                  (root_ / device).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  // Starts the first instance and waits for its page and its window; the window's id.
  std::string startPrimary() {
    auto args = desktopArguments("device");
    args.insert(args.begin(), "--json");
    host_ = std::make_unique<HostProcess>(CORVEL_BINARY, args);
    EXPECT_TRUE(host_->waitFor([](const json& j) { return j.value("event", "") == "page-loaded"; },
                               std::chrono::seconds(60)))
        << host_->standardError();
    auto found = desktop_.run(
        {"xdotool", "search", "--sync", "--onlyvisible", "--classname", "--class", kWindowClass},
        {}, std::chrono::seconds(30));
    std::istringstream ids(found.out);
    std::string id;
    ids >> id;
    EXPECT_FALSE(id.empty()) << found.err;
    return id;
  }

  bool waitForLogContaining(const std::string& text,
                            std::chrono::milliseconds timeout = kLoadedMachineWait,
                            std::size_t from = 0) {
    return host_
        ->waitFor(
            [&](const json& j) {
              return j.value("event", "") == "log" &&
                     j.value("text", "").find(text) != std::string::npos;
            },
            timeout, from)
        .has_value();
  }

  std::vector<std::string> appStates(std::size_t from) const {
    std::vector<std::string> states;
    auto lines = host_->lines();
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].value("event", "") == "appState") states.push_back(lines[i].value("state", ""));
    return states;
  }

  // Waits until the app's state events since `from` end with `expected`.
  bool waitForStates(std::size_t from, const std::vector<std::string>& expected) {
    for (int i = 0; i < 200; ++i) {
      auto states = appStates(from);
      if (states.size() >= expected.size() &&
          std::equal(expected.rbegin(), expected.rend(), states.rbegin()))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  fs::path root_, bundle_;
  VirtualDisplay desktop_{
      {.windowManager = true, .sessionBus = true, .width = 1280, .height = 1024}};
  std::unique_ptr<HostProcess> host_;
};

}  // namespace desktop_e2e
