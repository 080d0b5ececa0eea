// The maker's own web site, named in the bundle's BridgeOrigins, calls the app as the bundled
// pages do; every other origin, and every frame, gets nothing to call with.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "HostFixture.h"
#include "support/HostProcess.h"
#include "support/LoopbackHttpServer.h"

using namespace host_e2e;

namespace {

using namespace std::chrono_literals;

// A page of the web site: it notes whether the page side of the bridge was there before its
// own scripts, then brings its own copy as well (which must change nothing).
const char* kSitePage = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><script>
  window.hadShell = typeof window.shell;
  window.events = [];
  window.handleOpenURL = function (url) { events.push('open:' + url); };
  window.askToken = function () {
    shell.exec(function (r) { events.push('token:' + r); },
               function (r) { events.push('fail:' + r); },
               'LocalNotification', 'getPushToken', []);
  };
</script><script src="/shell.js"></script></head><body>site</body></html>)";

// A frame of the site tells the server what it was given.
const char* kSiteFrame = R"(<script>new Image().src = '/seen?shell=' + typeof window.shell +
  '&binding=' + typeof window.__shellBridge;</script>)";

std::string shellScript() {
  std::ifstream in(fs::path(CORVEL_SOURCE_DIR) / "app" / "www" / "shell.js", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class BridgeOrigins : public HostEndToEnd {
 protected:
  void SetUp() override {
    HostEndToEnd::SetUp();
    for (auto* server : {&site_, &other_}) {
      server->route("/app.html", {.headers = {{"Content-Type", "text/html"}}, .body = kSitePage});
      server->route("/frame.html",
                    {.headers = {{"Content-Type", "text/html"}}, .body = kSiteFrame});
      server->route("/shell.js",
                    {.headers = {{"Content-Type", "text/javascript"}}, .body = shellScript()});
    }
    site_.route("/leave",
                {.status = 302, .headers = {{"Location", other_.url("/app.html?via=redirect")}}});
    addSettings("<key>BridgeOrigins</key><array><string>https://m.example.com</string><string>" +
                site_.baseURL() + "</string></array>");
  }
  // Leaves the app's page for the URL and waits for the new page's script.
  static void go(HostProcess& h, const std::string& url) {
    h.eval("setTimeout(function () { location.href = '" + url + "'; }, 0); 1");
    ASSERT_TRUE(
        waitForPage(h, "location.href === '" + url + "' && window.hadShell && window.shell"))
        << h.eval("location.href");
  }
  // The push token as the app's own page gets it.
  static std::string appsToken(HostProcess& h) {
    h.eval("callPlugin('LocalNotification', 'getPushToken', []); 1");
    const std::string answer =
        "events.filter(function (e) { return e.indexOf('ok:getPushToken:') === 0; })";
    EXPECT_TRUE(waitForPage(h, answer + ".length === 1")) << h.eval("JSON.stringify(events)");
    std::string text = h.eval(answer + "[0]").substr(std::string("ok:getPushToken:").size());
    return json::parse(text, nullptr, false).is_string() ? json::parse(text).get<std::string>()
                                                         : text;
  }

  LoopbackHttpServer site_, other_;
};

TEST_F(BridgeOrigins, TheAllowedSiteCallsAPluginAndHearsOpenedURLs) {
  auto& h = startLoaded();
  const std::string token = appsToken(h);
  ASSERT_FALSE(token.empty());
  go(h, site_.url("/app.html"));
  EXPECT_EQ(h.eval("hadShell"), "object");
  h.eval("askToken(); 1");
  ASSERT_TRUE(waitForPage(h, "events.length > 0")) << h.eval("JSON.stringify(events)");
  EXPECT_EQ(h.eval("events[0]"), "token:" + token);

  auto reply = h.command({{"cmd", "handle-url"}, {"url", "corvel://from-elsewhere"}});
  ASSERT_TRUE(reply && reply->value("ok", false));
  EXPECT_TRUE(waitForPage(h, "events.indexOf('open:corvel://from-elsewhere') >= 0"))
      << h.eval("JSON.stringify(events)");

  // A frame of the site's own origin in its page shares the page's binding and is refused: the
  // line names the frame and the page it is in, not the listed site as if it were refused.
  const std::size_t from = h.lineCount();
  h.eval(
      "var g = document.createElement('iframe'); g.srcdoc = '<p>inner</p>';"
      " document.body.appendChild(g); 1");
  ASSERT_TRUE(
      waitForPage(h, "frames.length === 1 && frames[0].document.readyState === 'complete'"));
  h.eval("frames[0].__shellBridge('[\"INVALID\",\"LocalNotification\",\"ready\",[]]'); 1");
  EXPECT_TRUE(h.waitFor(
      [&](const json& j) {
        return j.value("event", "") == "log" &&
               j.value("text", "") == "bridge call refused from a frame of " + site_.baseURL() +
                                          " inside the page " + site_.url("/app.html");
      },
      kLoadedMachineWait, from))
      << logText(h);
}

TEST_F(BridgeOrigins, OtherOriginsRedirectsAndFramesGetNothing) {
  auto& h = startLoaded();
  // A frame of the allowed site inside the app's page: no page side, no binding.
  h.eval("var f = document.createElement('iframe'); f.src = '" + site_.url("/frame.html") +
         "'; document.body.appendChild(f); 1");
  ASSERT_TRUE(site_.waitForRequests("/seen", 1, kLoadedMachineWait));
  EXPECT_EQ(site_.lastRequest("/seen")->target, "/seen?shell=undefined&binding=undefined");

  struct Case {
    const char* name;
    std::string url, arrives;
  };
  const Case cases[] = {
      {"a port not in the list", other_.url("/app.html"), other_.url("/app.html")},
      {"the allowed site redirecting elsewhere", site_.url("/leave"),
       other_.url("/app.html?via=redirect")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.eval("setTimeout(function () { location.href = '" + c.url + "'; }, 0); 1");
    ASSERT_TRUE(
        waitForPage(h, "location.href === '" + c.arrives + "' && window.hadShell && window.shell"))
        << h.eval("location.href");
    // Nothing was injected; the page's own copy finds the binding, whose calls are refused.
    EXPECT_EQ(h.eval("hadShell"), "undefined");
    std::size_t from = h.lineCount();
    h.eval("askToken(); 1");
    // Named once for the origin, however often it calls.
    EXPECT_TRUE(h.waitFor(
        [&](const json& j) {
          return j.value("event", "") == "log" &&
                 j.value("text", "") ==
                     "bridge call refused from a page of the unlisted origin " + other_.baseURL();
        },
        kLoadedMachineWait, 0))
        << logText(h);
    auto reply = h.command({{"cmd", "handle-url"}, {"url", "corvel://not-for-you"}});
    ASSERT_TRUE(reply && reply->value("ok", false));
    EXPECT_TRUE(h.waitFor(
        [](const json& j) {
          return j.value("text", "").find("handleOpenURL: the page shown is not the app's") !=
                 std::string::npos;
        },
        kLoadedMachineWait, from));
    EXPECT_EQ(h.eval("JSON.stringify(events)"), "[]");
  }
}

}  // namespace
