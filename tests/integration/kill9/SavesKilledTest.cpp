// 200 kills (SIGKILL) of a process in the middle of saving the user defaults, the device file
// (at once, and behind the changes as the application saves it) and pictures in the image disk
// cache. After each, every one of those files holds the whole content of one generation: the
// old, or the new, never a mix or a cut.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/uikit/UIImage.h"
#include "support/DeviceSandbox.h"
#include "support/HostProcess.h"
#include "support/SavePattern.h"

namespace fs = std::filesystem;

namespace {

TEST(SavesKilled, EveryFileIsTheOldOrTheNewWholeContent) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "writers are killed before they write under a sanitizer";
#endif
  constexpr int kKills = 200;
  DeviceSandbox device;
  const fs::path folder = device.folder() / "saves";
  fs::create_directories(folder);
  HostProcess writers(fs::path(CORVEL_TEST_HELPERS) / "store_writer", {"saves", folder.string()});
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> pause(0, 30000);  // microseconds
  long lastGeneration = 0, lastDeferred = 0;
  int cutWrites = 0, pictures = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const long from = (kill + 1) * 100000L;
    const std::size_t lines = writers.lineCount();
    writers.sendLine(std::to_string(from));
    auto ready = writers.waitFor([](const nlohmann::json& line) { return line.contains("ready"); },
                                 std::chrono::seconds(10), lines);
    ASSERT_TRUE(ready) << writers.standardError();
    const int pid = (*ready)["pid"].get<int>();
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(
        writers.waitFor([pid](const nlohmann::json& line) { return line.value("ended", 0) == pid; },
                        std::chrono::seconds(10), lines));

    // The defaults: a property list whose two keys belong to one generation, this writer's.
    auto defaults = PropertyList::readFile(save_pattern::defaultsPath(folder));
    ASSERT_TRUE(defaults.has_value()) << "defaults not a whole property list";
    ASSERT_TRUE((*defaults)[save_pattern::kGenerationKey].is_number_integer());
    const long g = (*defaults)[save_pattern::kGenerationKey].get<long>();
    EXPECT_GE(g, from);  // the writer saved at least once before it announced itself
    EXPECT_EQ((*defaults)[save_pattern::kDefaultsKey], save_pattern::defaultsValue(g));

    // The device file: one generation's whole object, never older than what was there.
    auto deviceText = ns::readFile(save_pattern::deviceFilePath(folder));
    ASSERT_TRUE(deviceText.has_value());
    auto contents = nlohmann::json::parse(*deviceText, nullptr, false);
    ASSERT_FALSE(contents.is_discarded()) << "device file not whole JSON";
    ASSERT_TRUE(contents["generation"].is_number_integer());
    const long d = contents["generation"].get<long>();
    EXPECT_EQ(contents, save_pattern::deviceContents(d));
    EXPECT_GE(d, lastGeneration);
    lastGeneration = d;

    // Saved behind the changes: whole too, and never older than what a flush had put there.
    auto deferredText = ns::readFile(save_pattern::deferredDeviceFilePath(folder));
    ASSERT_TRUE(deferredText.has_value());
    auto deferred = nlohmann::json::parse(*deferredText, nullptr, false);
    ASSERT_FALSE(deferred.is_discarded()) << "deferred device file not whole JSON";
    ASSERT_TRUE(deferred["generation"].is_number_integer());
    const long e = deferred["generation"].get<long>();
    EXPECT_EQ(deferred, save_pattern::deviceContents(e));
    EXPECT_GE(e, from);  // flushed once before the writer announced itself
    EXPECT_GE(e, lastDeferred);
    lastDeferred = e;

    // The pictures: each file decodes and is byte for byte the picture of its size.
    for (const auto& entry : fs::directory_iterator(save_pattern::imageFolder(folder))) {
      const std::string name = entry.path().filename().string();
      if (name.find(".tmp") != std::string::npos) {
        ++cutWrites;  // a write the kill cut off, beside the files; not one of them
        fs::remove(entry.path());
        continue;
      }
      auto bytes = ns::readFileBytes(entry.path());
      ASSERT_TRUE(bytes.has_value());
      auto image = UIImage::imageWithData(std::make_shared<NSData>(*bytes));
      ASSERT_TRUE(image) << name << " does not decode";
      EXPECT_EQ(*bytes, fixtures::png(image->pixelWidth(), 60)) << name;
      ++pictures;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".tmp") != std::string::npos) {
        ++cutWrites;
        fs::remove(entry.path());
      }
    }
    if (HasFatalFailure()) return;
  }
  std::printf("[ figures  ] %d kills, %d pictures checked, %d cut-off writes\n", kKills, pictures,
              cutWrites);
  EXPECT_GT(pictures, 0);
}

}  // namespace
