// An app's device folder is named by its id; the folder that every app shared before is the demo's
// once, renamed with what it holds, and nobody else's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/DeviceFolder.h"

namespace {

namespace fs = std::filesystem;

class DeviceFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("corvel-device-folder-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  void earlierDevice() {
    fs::create_directories(home_ / "corvel" / "Library" / "Preferences");
    std::ofstream(home_ / "corvel" / "Library" / "Preferences" / "device.plist") << "badge";
  }
  bool holdsTheEarlierDevice(const fs::path& folder) {
    return fs::exists(folder / "Library" / "Preferences" / "device.plist");
  }

  fs::path home_;
};

TEST_F(DeviceFolderTest, TheDemoTakesTheSharedFolderOnceWithWhatItHolds) {
  earlierDevice();
  auto folder = DeviceFolder::forApp(home_, DeviceFolder::kAppOfTheSharedFolder);
  EXPECT_EQ(folder.path, home_ / DeviceFolder::kAppOfTheSharedFolder);
  EXPECT_TRUE(holdsTheEarlierDevice(folder.path));
  EXPECT_FALSE(fs::exists(home_ / "corvel"));
  EXPECT_NE(folder.note.find("is now in"), std::string::npos) << folder.note;
  // The next start finds its own folder and says nothing.
  auto again = DeviceFolder::forApp(home_, DeviceFolder::kAppOfTheSharedFolder);
  EXPECT_EQ(again.path, folder.path);
  EXPECT_TRUE(again.note.empty());
}

TEST_F(DeviceFolderTest, TheSharedFolderStaysWhereItIsInEveryOtherCase) {
  const struct {
    const char* what;
    std::string appId;
    bool ownFolderExists;
    bool earlierIsALink;
  } cases[] = {
      {"another app", "org.example.other", false, false},
      {"the demo with a folder of its own already", DeviceFolder::kAppOfTheSharedFolder, true,
       false},
      {"the demo, the shared folder a link", DeviceFolder::kAppOfTheSharedFolder, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home_);
    fs::create_directories(home_);
    if (c.earlierIsALink) {
      fs::create_directories(home_ / "elsewhere" / "Library" / "Preferences");
      std::ofstream(home_ / "elsewhere" / "Library" / "Preferences" / "device.plist") << "x";
      fs::create_directory_symlink(home_ / "elsewhere", home_ / "corvel");
    } else {
      earlierDevice();
    }
    if (c.ownFolderExists) fs::create_directories(home_ / c.appId);
    auto folder = DeviceFolder::forApp(home_, c.appId);
    EXPECT_EQ(folder.path, home_ / c.appId);
    EXPECT_TRUE(folder.note.empty()) << folder.note;
    EXPECT_TRUE(holdsTheEarlierDevice(home_ / "corvel"));
    EXPECT_FALSE(holdsTheEarlierDevice(folder.path));
  }
}

TEST_F(DeviceFolderTest, WithoutAnEarlierFolderTheDemoStartsANewOne) {
  auto folder = DeviceFolder::forApp(home_, DeviceFolder::kAppOfTheSharedFolder);
  EXPECT_EQ(folder.path, home_ / DeviceFolder::kAppOfTheSharedFolder);
  EXPECT_TRUE(folder.note.empty());
}

}  // namespace
