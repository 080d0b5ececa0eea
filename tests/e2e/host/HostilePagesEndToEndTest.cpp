// Pages that try to hurt the host: they call what they should not have, flood it with work, or
// reach for the app's host by another name. After each, the host still answers at once.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "HostFixture.h"
#include "support/HostProcess.h"
#include "support/ImageFixtures.h"
#include "support/LoopbackHttpServer.h"

using namespace host_e2e;

namespace {

using namespace std::chrono_literals;

// The process's resident memory in bytes (0 when it cannot be read).
long long residentBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

bool loggedContaining(HostProcess& h, const std::string& fragment) {
  for (const auto& line : h.lines())
    if (line.value("event", "") == "log" &&
        line.value("text", "").find(fragment) != std::string::npos)
      return true;
  return false;
}

class HostilePages : public HostEndToEnd {
 protected:
  static void expectStateAnswersAtOnce(HostProcess& h) {
    auto reply = h.command({{"cmd", "state"}}, 1s);
    ASSERT_TRUE(reply) << "no answer to state within a second";
    EXPECT_TRUE(reply->value("ok", false)) << reply->dump();
  }
};

// Another origin's document inside the app page (a frame) or beside it (a popup, another target of
// the browser) has no binding, however much it sends.
TEST_F(HostilePages, AFrameOrAPopupOfAnotherOriginHasNoBindingFor200MB) {
  LoopbackHttpServer server;
  // 200 MB through the binding, if there is one; the page tells the server how it went.
  server.route("/hostile.html",
               {.headers = {{"Content-Type", "text/html"}},
                .body = "<script>var kind = window.opener ? 'popup' : 'frame', result;"
                        "try { var big = 'x'.repeat(200 * 1024 * 1024);"
                        "  window.__shellBridge('[\"INVALID\",\"LocalNotification\",\"ready\",'"
                        "    + JSON.stringify([big]) + ']'); result = 'sent'; }"
                        "catch (e) { result = 'threw-' + e.name; }"
                        "big = null; new Image().src = '/seen-' + kind + '?' + result;</script>"});
  auto& h = startLoaded();
  const long long before = residentBytes(h.pid());
  ASSERT_GT(before, 0);
  const std::string url = server.url("/hostile.html");
  h.eval("var f = document.createElement('iframe'); f.src = '" + url +
         "'; document.body.appendChild(f); 1");
  h.eval("window.open('" + url + "'); 1");
  for (const std::string kind : {"frame", "popup"}) {
    SCOPED_TRACE(kind);
    // Two renderers build 400 MB each at once: on a loaded machine that is slow work.
    ASSERT_TRUE(server.waitForRequests("/seen-" + kind, 1, 2 * kLoadedMachineWait));
    EXPECT_EQ(server.lastRequest("/seen-" + kind)->target, "/seen-" + kind + "?threw-TypeError");
  }
  expectStateAnswersAtOnce(h);
  EXPECT_FALSE(loggedContaining(h, "Dropped a bridge message"));
  EXPECT_LT(residentBytes(h.pid()) - before, 100LL << 20);
  // The app's own page is untouched and still answered.
  h.eval("callPlugin('LocalNotification', 'getApplicationBadge', []); 1");
  EXPECT_TRUE(waitForPage(h, "events.indexOf('ok:getApplicationBadge:0') >= 0"))
      << h.eval("JSON.stringify(events)");
}

// Any origin with the bridge can send a value nested far past the stack's reach: it is refused as
// malformed before anything walks it, and the page's next call is answered as before.
TEST_F(HostilePages, ABridgeMessageNestedAHundredThousandDeepIsDroppedAndTheHostGoesOn) {
  auto& h = startLoaded();
  h.eval(
      "window.__shellBridge('[\"x\",\"NotificationPlugin\",\"show\",' + '['.repeat(1e5) + "
      "']'.repeat(1e5) + ']'); 1");
  expectStateAnswersAtOnce(h);
  EXPECT_TRUE(h.waitFor([](const json& j) {
    return j.value("event", "") == "log" &&
           j.value("text", "").starts_with("Dropped a bridge message (not JSON): [\"x\"");
  }));
  h.eval("callPlugin('LocalNotification', 'getApplicationBadge', []); 1");
  EXPECT_TRUE(waitForPage(h, "events.indexOf('ok:getApplicationBadge:0') >= 0"))
      << h.eval("JSON.stringify(events)");
}

TEST_F(HostilePages, TenThousandImagesKeepTheHostsMemoryBoundedAndItsConsoleAnswering) {
  constexpr int kImages = 10000;
  LoopbackHttpServer server;
  const std::string body = fixtures::asString(fixtures::tiff(4, 4));
  for (int i = 0; i < kImages; ++i)
    server.route("/flood/" + std::to_string(i) + ".tif",
                 {.headers = {{"Content-Type", "image/tiff"}}, .body = body});
  auto& h = startLoaded();
  const long long before = residentBytes(h.pid());
  ASSERT_GT(before, 0);
  h.eval("window.settled = 0; for (var i = 0; i < " + std::to_string(kImages) +
         "; ++i) { var im = new Image(); im.onload = im.onerror = function () { ++settled; };"
         " im.src = '" +
         server.url("/flood/") + "' + i + '.tif'; } 1");
  // The console answers while the flood is on.
  expectStateAnswersAtOnce(h);
  // Every image has loaded or failed before the memory is looked at: a peak read while the flood
  // is still arriving would bound nothing.
  ASSERT_TRUE(waitForPage(h, "settled === " + std::to_string(kImages), 240s)) << h.eval("settled");
  // Let what the flood started finish, as far as it will in a while.
  long long peak = residentBytes(h.pid());
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(250ms);
    peak = std::max(peak, residentBytes(h.pid()));
  }
  EXPECT_LT(peak - before, 100LL << 20) << "from " << before << " to " << peak;
  expectStateAnswersAtOnce(h);
}

TEST_F(HostilePages, WorkersRequestsStayHooked) {
  write(bundle_ / "www" / "data.txt", "from the folder");
  write(bundle_ / "www" / "worker.js", R"(
function run(url, reply) {
  Promise.all([fetch('/data.txt').then(function (r) { return r.text(); }),
               fetch(url, {mode: 'no-cors'}).then(function () { return 'sent'; })])
    .then(function (v) { reply(v.join('|')); }, function (e) { reply('error ' + e); });
}
onmessage = function (e) { run(e.data, postMessage); };
onconnect = function (e) {
  var port = e.ports[0];
  port.onmessage = function (m) { run(m.data, function (v) { port.postMessage(v); }); };
};
)");
  LoopbackHttpServer server;
  const std::string png = fixtures::asString(fixtures::png(2, 2));
  for (const char* path : {"/dedicated.png", "/shared.png"})
    server.route(path, {.headers = {{"Content-Type", "image/png"}}, .body = png});
  auto& h = startLoaded();
  h.eval(
      "window.workers = {}; var w = new Worker('worker.js');"
      "w.onmessage = function (e) { workers.dedicated = e.data; };"
      "w.postMessage('" +
      server.url("/dedicated.png") +
      "');"
      "var s = new SharedWorker('worker.js');"
      "s.port.onmessage = function (e) { workers.shared = e.data; };"
      "s.port.postMessage('" +
      server.url("/shared.png") + "'); 1");
  ASSERT_TRUE(waitForPage(h, "workers.dedicated && workers.shared"))
      << h.eval("JSON.stringify(workers)");
  for (const char* kind : {"dedicated", "shared"}) {
    SCOPED_TRACE(kind);
    // The app's origin is answered from the folder (it exists nowhere else), and the loopback
    // request passed the URL cache on its way out.
    EXPECT_EQ(h.eval(std::string("workers.") + kind), "from the folder|sent");
    const std::string path = std::string("/") + kind + ".png";
    EXPECT_TRUE(server.waitForRequests(path, 1, kLoadedMachineWait));
    EXPECT_TRUE(h.waitForLog("toSlow:" + server.url(path), kLoadedMachineWait));
  }
  expectStateAnswersAtOnce(h);
}

TEST_F(HostilePages, TheAppsHostWithAUserNameIsRefused) {
  auto& h = startLoaded();
  // Asked for from the page, it is failed; the page's own origin is untouched.
  EXPECT_EQ(h.eval("(function () { try { return fetchText('http://u@app.localhost/index.html'); }"
                   " catch (e) { return 'refused'; } })()"),
            "refused");
  // Navigated to, it is refused and the app's page stays.
  h.eval(
      "window.stayed = true;"
      "setTimeout(function () { location.href = 'http://u@app.localhost/e.html'; }, 0); 1");
  EXPECT_TRUE(h.waitForLog("Refused a navigation to the app's host under another name"));
  EXPECT_EQ(h.eval("location.href + ' ' + window.stayed"), "http://app.localhost/index.html true");
  expectStateAnswersAtOnce(h);
}

}  // namespace
