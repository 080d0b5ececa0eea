/*
 * Gives each test its own folder tree and points process-wide settings at it: the environment
 * folders, the main bundle, the main run loop and the log echo. Since these are shared by the
 * whole process, TearDown has to put each back, and tests built on this fixture must not run side
 * by side in one process. The static helpers write, read and list files for the tests.
 */
#pragma once
// A scratch device folder and bundle folder per test, with the main run loop on a manual clock,
// so that saves and timers happen only when a test moves the clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/Environment.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSUserDefaults.h"
#include "platform/foundation/RunLoop.h"

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ns::LogSettings::setEchoToStandardError(false);
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/corvel-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    device_ = root_ / "device";
    bundle_ = root_ / "bundle";
    std::filesystem::create_directories(device_);
    std::filesystem::create_directories(bundle_);
    ns::Environment::setDeviceFolder(device_);
    ns::Environment::setBundleFolder(bundle_);
    // Comes after setBundleFolder so that the reload happens with the new folder in force.
    NSBundle::reloadMainBundle();
    RunLoop::main().reset();
    RunLoop::main().bindToCurrentThread();
    RunLoop::main().setManualClock(true);
  }

  void TearDown() override {
    // Done while the device folder is still set, before the lines below clear it.
    NSUserDefaults::resetStandardUserDefaults();
    RunLoop::main().reset();
    RunLoop::main().setManualClock(false);
    ns::Environment::setDeviceFolder({});
    ns::Environment::setBundleFolder({});
    NSBundle::reloadMainBundle();
    std::error_code ec;
    // A test may have taken rights away from the root, which would stop its removal. Only the root
    // itself gets them back, not the folders below it.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
    ns::LogSettings::setEchoToStandardError(true);
  }

  static void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // A missing file reads as empty text, the same as an empty file.
  static std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Sorted because a directory is listed in no fixed order. A missing folder gives an empty list.
  static std::vector<std::string> names(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
      out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::filesystem::path root_;
  std::filesystem::path device_;
  std::filesystem::path bundle_;
};
