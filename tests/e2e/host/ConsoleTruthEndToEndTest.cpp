// What the console tells a script is so: page-loaded comes when the page is there to talk to,
// a screenshot goes where the device keeps them (or says why not), and `state` says where each
// setting came from and which URL types the bundle declares.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "HostFixture.h"
#include "support/HostProcess.h"

using namespace host_e2e;

namespace {

const char* const kStartPage = "http://app.localhost/index.html";

bool isPageLoaded(const json& j) {
  return j.value("event", "") == "page-loaded";
}

TEST_F(HostEndToEnd, AnEvalRightAfterPageLoadedFindsThePageEachTimeItLoads) {
  auto& h = start();
  std::size_t from = 0;
  // The start, then a reload, then a load of a page that was not there before.
  const std::pair<const char*, const char*> loads[] = {
      {nullptr, kStartPage},
      {"location.reload(); 1", kStartPage},
      {"location.href = 'second.html'; 1", "http://app.localhost/second.html"},
  };
  write(bundle_ / "www" / "second.html",
        "<!DOCTYPE html><script>window.second = function () { return 'here'; };</script>");
  for (const auto& [script, url] : loads) {
    SCOPED_TRACE(url);
    if (script) {
      from = h.lineCount();
      h.send({{"cmd", "eval"}, {"script", script}});
    }
    auto loaded = h.waitFor(isPageLoaded, kLoadedMachineWait, from);
    ASSERT_TRUE(loaded) << logText(h);
    EXPECT_EQ(loaded->value("url", ""), url);
    // Sent at once, with nothing waited for in between: the page's own functions are there.
    const std::string probe = std::string(url) == kStartPage ? "typeof callPlugin" : "second()";
    auto answer = h.command({{"cmd", "eval"}, {"script", probe}});
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->value("ok", false)) << answer->dump();
    EXPECT_EQ(answer->value("result", ""), std::string(url) == kStartPage ? "function" : "here");
    from = h.lineCount();
  }
  // `ready` is the launch, before any of them.
  std::size_t ready = 0, firstLoad = 0;
  auto lines = h.lines();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].value("event", "") == "ready" && !ready) ready = i + 1;
    if (isPageLoaded(lines[i]) && !firstLoad) firstLoad = i + 1;
  }
  ASSERT_TRUE(ready && firstLoad);
  EXPECT_LT(ready, firstLoad);
}

TEST_F(HostEndToEnd, AScreenshotGoesUnderTheDevicesScreenshotsOrSaysWhyNot) {
  auto& h = startLoaded();
  const std::string name = "shot-" + std::to_string(::getpid()) + ".png";
  const fs::path here = fs::current_path();
  struct Case {
    std::string path;
    std::optional<fs::path> written;  // none: refused
    std::string reason;
  };
  fs::create_directories(root_ / "a-folder" / "taken.png");
  const Case cases[] = {
      {name, device_ / "Screenshots" / name, ""},
      {(root_ / name).string(), root_ / name, ""},
      {"missing-" + name + "/x.png", std::nullopt, "no folder"},
      {(root_ / "missing" / "x.png").string(), std::nullopt, "no folder"},
      {(root_ / "a-folder" / "taken.png").string(), std::nullopt, std::strerror(EISDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto reply = h.command({{"cmd", "screenshot"}, {"path", c.path}});
    ASSERT_TRUE(reply);
    // Whatever an older host did with a relative path, the test leaves nothing of it behind.
    if (const fs::path relative(c.path); relative.is_relative()) {
      std::error_code ec;
      fs::remove_all(here / *relative.begin(), ec);
    }
    EXPECT_EQ(reply->value("ok", false), c.written.has_value()) << reply->dump();
    if (c.written) {
      EXPECT_EQ(reply->value("path", ""), c.written->string());
      ASSERT_TRUE(fs::exists(*c.written));
      EXPECT_EQ(fs::file_size(*c.written), reply->value("bytes", 0u));
    } else {
      EXPECT_NE(reply->value("error", "").find(c.reason), std::string::npos) << reply->dump();
    }
  }
  EXPECT_FALSE(fs::exists(root_ / "missing")) << "a folder named by a command is never made";
  EXPECT_FALSE(fs::exists(device_ / "Screenshots" / ("missing-" + name)));
}

TEST_F(HostEndToEnd, StateSaysWhereEachSettingCameFromAndTheBundlesURLTypes) {
  write(bundle_ / "Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.corvel.e2e</string>
<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLName</key><string>com.corvel.e2e</string>
<key>CFBundleURLSchemes</key><array><string>CorvelE2E</string></array></dict></array>
</dict></plist>)");
  auto sources = [](HostProcess& h) {
    auto state = h.command({{"cmd", "state"}});
    return state ? state->value("settingSources", json()) : json();
  };
  {
    auto& h = start({"--system-version", "8.0"});
    ASSERT_TRUE(h.waitFor(isPageLoaded)) << logText(h);
    auto state = h.command({{"cmd", "state"}});
    ASSERT_TRUE(state);
    EXPECT_EQ(state->value("urlTypes", json()),
              json::parse(R"([{"name":"com.corvel.e2e","schemes":["corvele2e"]}])"));
    auto first = sources(h);
    EXPECT_EQ(first.value("systemVersion", ""), "command line") << first;
    EXPECT_EQ(first.value("canSendText", ""), "default") << first;
    EXPECT_EQ(first.value("pushFailure", ""), "default") << first;
    EXPECT_EQ(first.value("localeIdentifier", ""), "default") << first;
    h.command({{"cmd", "can-send-text"}, {"on", false}});
    h.command({{"cmd", "push-fail"}, {"error", "offline"}});
    auto later = sources(h);
    EXPECT_EQ(later.value("canSendText", ""), "console") << later;
    EXPECT_EQ(later.value("pushFailure", ""), "console") << later;
    h.command({{"cmd", "quit"}});
    ASSERT_TRUE(h.waitForExit(kLoadedMachineWait));
  }
  // What the last run kept is the device's now.
  auto& h = start();
  ASSERT_TRUE(h.waitFor(isPageLoaded)) << logText(h);
  auto kept = sources(h);
  EXPECT_EQ(kept.value("systemVersion", ""), "device file") << kept;
  EXPECT_EQ(kept.value("canSendText", ""), "device file") << kept;
  EXPECT_EQ(kept.value("pushFailure", ""), "device file") << kept;
  EXPECT_EQ(kept.value("model", ""), "default") << kept;
}

}  // namespace
