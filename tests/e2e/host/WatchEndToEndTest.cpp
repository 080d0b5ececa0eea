// --watch: an edit under the bundle's www/ reloads the page, once per burst of changes.
#include <gtest/gtest.h>

#include "HostFixture.h"

using namespace host_e2e;

namespace {

constexpr const char* kReloadLog = "watch: reloading after a change to www/";

class WatchEndToEnd : public HostEndToEnd {
 protected:
  // The start page, marked so that the test can tell which version shows.
  void writeVersion(const std::string& version) {
    // Works on a copy, so each version starts from the same text. The 11 is the length of "test
    // bundle"; if the page lost that text, replace would throw.
    std::string page = kPage;
    page.replace(page.find("test bundle"), 11, version);
    write(bundle_ / "www" / "index.html", page);
  }
  // Writes v1 before the host starts, so that it is the page first loaded and not a change.
  // Returns only once the page shows v1 and has had deviceready, so a test's edits come after the
  // first load.
  HostProcess& startWatching() {
    writeVersion("v1");
    start({"--watch"});
    auto& h = *host_;
    EXPECT_TRUE(waitForPage(h, "document.querySelector('h1').textContent === 'v1'"));
    EXPECT_TRUE(waitForPage(h, "events.indexOf('deviceready') >= 0"));
    return h;
  }
};

TEST_F(WatchEndToEnd, AnEditedPageIsReloadedOncePerBurstAndTheDeviceKeepsItsState) {
  auto& h = startWatching();
  ASSERT_TRUE(h.command({{"cmd", "can-send-text"}, {"on", false}}));
  // A property of window lasts only as long as its document, so finding it undefined later proves
  // a real reload.
  h.eval("window.beforeReload = true; 1");
  // An editor's save is several writes in a row: they make one reload.
  for (int i = 2; i <= 5; ++i) writeVersion("v" + std::to_string(i));
  ASSERT_TRUE(h.waitForLog(kReloadLog)) << logText(h);
  ASSERT_TRUE(waitForPage(h, "document.querySelector('h1').textContent === 'v5'"));
  EXPECT_EQ(h.eval("typeof window.beforeReload"), "undefined");
  EXPECT_TRUE(waitForPage(h, "events.indexOf('deviceready') >= 0"));
  // Leaves time for a second reload to be logged before the count is taken; counting at once could
  // miss it.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(logged(h, kReloadLog), 1u) << logText(h);
  auto state = h.command({{"cmd", "state"}});
  ASSERT_TRUE(state);
  // The default is the opposite of what is expected, so a missing setting fails too.
  EXPECT_EQ((*state)["state"]["settings"].value("canSendText", true), false);
  EXPECT_EQ((*state)["state"].value("state", ""), "active");
}

TEST_F(WatchEndToEnd, AFolderMadeAfterTheStartIsWatchedToo) {
  auto& h = startWatching();
  fs::create_directories(bundle_ / "www" / "css" / "deep");
  ASSERT_TRUE(h.waitForLog(kReloadLog)) << logText(h);
  const std::size_t from = h.lineCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  write(bundle_ / "www" / "css" / "deep" / "site.css", "h1 { color: rgb(1, 2, 3); }");
  EXPECT_TRUE(h.waitFor(
      [](const json& j) {
        return j.value("event", "") == "log" && j.value("text", "") == kReloadLog;
      },
      kLoadedMachineWait, from))
      << logText(h);
}

}  // namespace
