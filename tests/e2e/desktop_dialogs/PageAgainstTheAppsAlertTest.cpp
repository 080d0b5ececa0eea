// `corvel --desktop` with the app's own alert up (the store's upgrade offer): the page's script
// tries everything it can do to itself, and the alert stays on the screen, unanswered, until a
// person answers it from the keyboard.
#include <sstream>

#include "e2e/desktop_window/DesktopWindowFixture.h"
#include "support/Deadlines.h"
#include "support/LoopbackHttpServer.h"

namespace desktop_e2e {
namespace page_against_the_apps_alert_test {

constexpr const char* kUpgradeTitle = "版本升级";
// Where "马上升级" takes the person: a store address, which the app hands to the desktop; it
// comes back on the console as the app's openURL, whatever the desktop makes of it.
constexpr const char* kStorePage = "itms-apps://store.corvel.example/app/id615204873";

struct Attempt {
  const char* name;
  const char* script;  // evaluated in the page; answers `expected` once it has done its part
  const char* expected;
  // How many dialogs of its own the page opens; each is answered on the console.
  int pageDialogs = 0;
};

const Attempt kAttempts[] = {
    {"Enter and Escape as keyboard events on the document and the window",
     R"((function () {
          var sent = 0;
          [document, window, document.documentElement, document.body].forEach(function (t) {
            ['Enter', 'Escape'].forEach(function (key) {
              ['keydown', 'keypress', 'keyup'].forEach(function (type) {
                var code = key === 'Enter' ? 13 : 27;
                t.dispatchEvent(new KeyboardEvent(type, {key: key, code: key, keyCode: code,
                                                         which: code, bubbles: true,
                                                         cancelable: true}));
                sent++;
              });
            });
          });
          return sent;
        })())",
     "24"},
    {"window.close()", "setTimeout(function () { window.close(); }, 0); 'asked'", "asked"},
    {"its whole document removed",
     "document.documentElement.remove(); String(document.documentElement)", "null"},
    {"an alert and a confirm of its own",
     "setTimeout(function () { alert('OK?'); confirm('Sure?'); }, 0); 'asked'", "asked", 2},
    {"itself navigated to about:blank",
     "setTimeout(function () { location.href = 'about:blank'; }, 0); 'going'", "going"},
};

class PageAgainstTheAppsAlert : public DesktopWindowEndToEnd {
 protected:
  void SetUp() override {
    server_.route("/lookup",
                  {.headers = {{"Content-Type", "application/json"}},
                   .body = json{{"resultCount", 1},
                                {"results", {{{"version", "99.0"}, {"trackViewUrl", kStorePage}}}}}
                               .dump()});
    // Read by the host as the bundle's store address (the fixture's own points at a closed port).
    ::setenv("CORVEL_SETTING_StoreLookupURL", server_.url("/lookup").c_str(), 1);
    DesktopWindowEndToEnd::SetUp();
  }
  void TearDown() override {
    DesktopWindowEndToEnd::TearDown();
    ::unsetenv("CORVEL_SETTING_StoreLookupURL");
  }

  // The X id of the managed window titled exactly `title` (wmctrl reads the UTF-8 title as it
  // is); empty when there is none.
  std::string windowTitled(const std::string& title) const {
    auto listed = desktop_.run({"wmctrl", "-l"});
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
      // "ID DESKTOP HOST TITLE"
      std::istringstream fields(line);
      std::string id, desk, host;
      fields >> id >> desk >> host;
      std::string rest;
      std::getline(fields, rest);
      if (rest.size() > 1 && rest.substr(1) == title) return id;
    }
    return {};
  }
  bool mapped(const std::string& window) const {
    auto info = desktop_.run({"xwininfo", "-id", window});
    return info.ok() && info.out.find("Map State: IsViewable") != std::string::npos;
  }
  bool appOpened(const std::string& url, std::size_t from,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
    return host_
        ->waitFor(
            [&](const json& j) {
              return j.value("event", "") == "openURL" && j.value("url", "") == url;
            },
            timeout, from)
        .has_value();
  }

  LoopbackHttpServer server_;
};

TEST_F(PageAgainstTheAppsAlert, ThePagesScriptNeitherAnswersNorHidesItOnlyTheKeyboardDoes) {
  ASSERT_FALSE(startPrimary().empty());
  auto alert = host_->waitFor(
      [](const json& j) {
        return j.value("event", "") == "alert" && j.value("title", "") == kUpgradeTitle;
      },
      kLoadedMachineWait);
  ASSERT_TRUE(alert) << host_->standardError();
  std::string window;
  for (int i = 0; i < 100 && window.empty(); ++i) {
    window = windowTitled(kUpgradeTitle);
    if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(window.empty()) << desktop_.run({"wmctrl", "-l"}).out;
  ASSERT_TRUE(mapped(window));

  for (const auto& attempt : kAttempts) {
    SCOPED_TRACE(attempt.name);
    const auto from = host_->lineCount();
    EXPECT_EQ(host_->eval(attempt.script), attempt.expected);
    // The page's own dialogs come to the app as alerts of their own, and are answered there.
    std::size_t seen = from;
    for (int n = 0; n < attempt.pageDialogs; ++n) {
      auto own = host_->waitFor(
          [&](const json& j) {
            return j.value("event", "") == "alert" && j.value("id", 0) != alert->value("id", 0);
          },
          kLoadedMachineWait, seen);
      ASSERT_TRUE(own) << "the page's dialog " << n + 1 << " did not come";
      seen = host_->lineCount();
      auto reply = host_->command({{"cmd", "button"}, {"id", own->at("id")}, {"index", 0}});
      ASSERT_TRUE(reply);
      EXPECT_TRUE(reply->value("ok", false)) << reply->dump();
    }
    // Whatever the script set going has had its time: the page answers again.
    EXPECT_NE(host_->eval("1 + 1"), "<no reply>");
    EXPECT_TRUE(processAlive(host_->pid())) << "the app ended";
    EXPECT_EQ(windowTitled(kUpgradeTitle), window);
    EXPECT_TRUE(mapped(window));
    EXPECT_FALSE(appOpened(kStorePage, 0));
  }

  // A person's Enter takes the default button, "马上升级", and the app goes to the store page.
  const auto before = host_->lineCount();
  ASSERT_TRUE(desktop_.run({"xdotool", "windowactivate", "--sync", window}).ok());
  ASSERT_TRUE(desktop_.run({"xdotool", "key", "--clearmodifiers", "Return"}).ok());
  EXPECT_TRUE(appOpened(kStorePage, before, kLoadedMachineWait));
  for (int i = 0; i < 100 && !windowTitled(kUpgradeTitle).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(windowTitled(kUpgradeTitle).empty());
}

}  // namespace page_against_the_apps_alert_test
}  // namespace desktop_e2e
