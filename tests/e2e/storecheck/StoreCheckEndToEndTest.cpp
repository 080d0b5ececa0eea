// The host program with its lookup address pointed at a loopback server from the environment:
// the upgrade alert comes up about five seconds after launch, and "马上升级" opens the store page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/HostProcess.h"
#include "support/LoopbackHttpServer.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Served as trackViewUrl by the loopback server and expected again in the openURL event, so the
// address has to pass through the host unchanged.
constexpr const char* kStorePage = "https://store.corvel.example/app/id615204873?mt=8";

// Makes the parent folders first, since ofstream creates only the file itself.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class StoreCheckEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side apart; a folder left behind under
    // the same id is cleared next.
    root_ = fs::temp_directory_path() / ("corvel-e2e-storecheck-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    // Version 1.0 here against the 1.1 the server offers is what makes an upgrade due.
    write(root_ / "bundle" / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.corvel.e2e.storecheck</string>
<key>CFBundleDisplayName</key><string>Corvel</string>
<key>CFBundleShortVersionString</key><string>1.0</string></dict></plist>)");
    // The bundle's own address names no reachable host: the environment's replaces it.
    write(root_ / "bundle" / "Settings.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>Plugins</key><dict/>
<key>ShareAppKey</key><string>0123456789abcdef01234567</string>
<key>StoreLookupURL</key><string>https://store.corvel.example/lookup?id=615204873</string>
</dict></plist>)");
    write(root_ / "bundle" / "www" / "index.html",
          "<!DOCTYPE html><html><body><h1>store check</h1></body></html>");
    // The route is set before the host starts. The extra braces around the entry make "results" an
    // array holding one object.
    server_.route("/lookup",
                  {.headers = {{"Content-Type", "application/json"}},
                   .body = json{{"resultCount", 1},
                                {"results", {{{"version", "1.1"}, {"trackViewUrl", kStorePage}}}}}
                               .dump()});
    ::setenv("CORVEL_SETTING_StoreLookupURL", server_.url("/lookup?id=615204873").c_str(), 1);
  }
  void TearDown() override {
    // The host goes first, because its bundle and device folders lie under root_.
    host_.reset();
    ::unsetenv("CORVEL_SETTING_StoreLookupURL");
    fs::remove_all(root_);
  }

  fs::path root_;
  LoopbackHttpServer server_;
  std::unique_ptr<HostProcess> host_;
};

TEST_F(StoreCheckEndToEnd, TheUpgradeAlertComesAboutFiveSecondsAfterLaunchAndOpensTheStorePage) {
  auto started = std::chrono::steady_clock::now();
  host_ = std::make_unique<HostProcess>(
      CORVEL_BINARY, std::vector<std::string>{"--json", "--bundle", (root_ / "bundle").string(),
                                              "--device", (root_ / "device").string()});
  auto& h = *host_;
  ASSERT_TRUE(h.waitFor([](const json& j) { return j.value("event", "") == "ready"; }))
      << h.standardError();
  auto alert = h.waitFor(
      [](const json& j) {
        return j.value("event", "") == "alert" && j.value("title", "") == "版本升级";
      },
      kLoadedMachineWait);
  ASSERT_TRUE(alert) << h.standardError();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(alert->at("buttons"), json::array({"稍后升级", "马上升级"}));
  EXPECT_EQ(server_.requestCount("/lookup"), 1u);
  auto sent = server_.lastRequest("/lookup");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->target, "/lookup?id=615204873");
  EXPECT_EQ(sent->headers["accept-encoding"], "gzip");

  h.sendLine("button " + std::to_string(alert->at("id").get<long>()) + " 1");
  auto opened = h.waitFor([](const json& j) { return j.value("event", "") == "openURL"; });
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->value("url", ""), kStorePage);
}

}  // namespace
