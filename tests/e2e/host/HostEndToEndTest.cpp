// The host program on a test bundle, driven through its JSON console as a script would.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "HostFixture.h"
#include "support/HostProcess.h"
#include "support/ImageFixtures.h"
#include "support/LoopbackHttpServer.h"

using namespace host_e2e;

namespace {

TEST_F(HostEndToEnd, LaunchLogsTheLoadAndAFailedNavigationCallsLoadError) {
  auto& h = startLoaded();
  // The start page's own load must not have called loadError, or the check at the end would prove
  // nothing.
  EXPECT_EQ(h.eval("events.indexOf('loadError')"), "-1");
  // Nothing listens on this port, so the connection is refused at once and the test needs no
  // outside network.
  std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
  // The timer lets the evaluation return its 1 before the navigation starts. Without it, the
  // answer could be lost with the page.
  h.eval("setTimeout(function () { location.href = '" + url + "'; }, 0); 1");
  // The failed load is reported in the page that is still shown: the error page is not a load.
  ASSERT_TRUE(h.waitForLog("didFinish: " + url + "; stillLoading:YES"));
  // The window.events guard makes the condition false, not an exception, in a document that lacks
  // the array.
  EXPECT_TRUE(waitForPage(h, "window.events && events.indexOf('loadError') >= 0"))
      << h.eval("JSON.stringify(window.events)");
}

TEST_F(HostEndToEnd, HandleOpenURLGetsTheURLUnchangedAndRunsNothingOfIt) {
  auto& h = startLoaded();
  // The URL holds quotes, backslashes, a closing script tag and the end of a quoted call. If it
  // were pasted into markup, pwned would become 1, and if it were pasted into a script string, 2.
  const std::string url =
      R"(corvel://open?q="x\"y\\z"&t=</script><script>window.pwned=1</script>&e=");window.pwned=2;(")";
  auto reply = h.command({{"cmd", "handle-url"}, {"url", url}});
  ASSERT_TRUE(reply);
  ASSERT_TRUE(reply->value("ok", false)) << reply->dump();
  EXPECT_TRUE(h.waitForLog("handleOpenURL"));
  EXPECT_TRUE(
      waitForPage(h, "events.some(function (e) { return e.indexOf('handleOpenURL:') === 0; })"))
      << h.eval("JSON.stringify(events)");
  // Exact equality shows that no character was escaped, decoded or dropped on the way to the page.
  EXPECT_EQ(h.eval("events.filter(function (e) { return e.indexOf('handleOpenURL:') === 0; })[0]"),
            "handleOpenURL:" + url);
  // Neither assignment in the URL ran, because either one would have made this a number.
  EXPECT_EQ(h.eval("typeof window.pwned"), "undefined");
}

TEST_F(HostEndToEnd, BridgeCallsFromAnIframeOrAnotherOriginAreRefused) {
  LoopbackHttpServer server;
  // The page tells the server whether it has the binding, then calls it when it has.
  server.route("/other.html",
               {.headers = {{"Content-Type", "text/html"}},
                .body = "<script>new Image().src = '/seen?binding=' + typeof window.__shellBridge;"
                        "window.__shellBridge && __shellBridge("
                        "'[\"INVALID\",\"LocalNotification\",\"ready\",[]]');</script>"});
  auto& h = startLoaded();
  const std::string origin = server.baseURL();
  // A cross-origin frame runs in a process of its own, where the binding does not exist.
  h.eval("var f = document.createElement('iframe'); f.src = '" + server.url("/other.html") +
         "'; document.body.appendChild(f); 1");
  ASSERT_TRUE(server.waitForRequests("/seen", 1, kLoadedMachineWait));
  EXPECT_EQ(server.lastRequest("/seen")->target, "/seen?binding=undefined");
  // A frame of the app's own origin shares the page's binding, and is not the top frame.
  h.eval(
      "var g = document.createElement('iframe'); g.srcdoc = '<p>inner</p>'; "
      "document.body.appendChild(g); 1");
  ASSERT_TRUE(
      waitForPage(h, "frames.length === 2 && frames[1].document.readyState === 'complete'"));
  std::size_t from = h.lineCount();
  h.eval("frames[1].__shellBridge('[\"INVALID\",\"LocalNotification\",\"ready\",[]]'); 1");
  EXPECT_TRUE(h.waitFor(
      [](const json& j) {
        return j.value("event", "") == "log" &&
               j.value("text", "") ==
                   "bridge call refused from a frame of http://app.localhost inside the page "
                   "http://app.localhost/index.html";
      },
      kLoadedMachineWait, from));
  // The top frame of another origin: the binding is still there, the call is not taken.
  h.eval("setTimeout(function () { location.href = '" + server.url("/other.html") + "'; }, 0); 1");
  EXPECT_TRUE(h.waitFor(
      [&](const json& j) {
        return j.value("event", "") == "log" &&
               j.value("text", "") ==
                   "bridge call refused from a page of the unlisted origin " + origin;
      },
      kLoadedMachineWait, from));
}

TEST_F(HostEndToEnd, APluginCallIsAnsweredInThePage) {
  auto& h = startLoaded();
  // A service that the configuration does not serve: the call crosses the binding, the native
  // command queue refuses it, and the refusal comes back to the page's error callback.
  h.eval("callPlugin('NoSuchService', 'echo', ['x']); 1");
  // Matches "ok:echo:" as well as "fail:echo:", so an unexpected success shows up in the
  // comparison below instead of as a timeout.
  const std::string answered = "events.filter(function (e) { return e.indexOf(':echo:') > 0; })";
  // The answer comes back asynchronously, so the evaluation that made the call cannot return it.
  ASSERT_TRUE(waitForPage(h, answered + ".length > 0")) << h.eval("JSON.stringify(events)");
  // callPlugin passes the answer through JSON.stringify, which accounts for the quotes around the
  // message.
  EXPECT_EQ(h.eval(answered + "[0]"),
            "fail:echo:\"Class not found: no plugin serves the service NoSuchService\"");
}

TEST_F(HostEndToEnd, RequestsGoOnToTheNetworkAndTheContentFolderKeepsItsBounds) {
  LoopbackHttpServer server;
  // The page has another origin than this server, so without the Access-Control-Allow-Origin
  // header its request could not read the body.
  server.route("/pixel.txt",
               {.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}},
                .body = "from the server"});
  // Lies in the test's root folder, above the bundle, so none of the page's paths may return its
  // text.
  write(root_ / "secret.txt", "outside");
  write(bundle_ / "www" / "inside.txt", "inside");
  // Through this link /escape/secret.txt names a file that does exist, so its 404 shows that the
  // link is not followed out of the folder. The link points back at root_, but remove_all deletes
  // a link without entering it.
  fs::create_directory_symlink(root_, bundle_ / "www" / "escape");
  auto& h = startLoaded();
  // The expected text has the form that fetchText returns: the status, a colon and the body.
  struct Case {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/inside.txt", "200:inside"},         {"/%2e%2e/secret.txt", "404:Not Found"},
      {"/..%2fsecret.txt", "404:Not Found"}, {"/escape/secret.txt", "404:Not Found"},
      {"/missing.txt", "404:Not Found"},     {server.url("/pixel.txt"), "200:from the server"},
  };
  // fetchText uses a synchronous request, so each evaluation returns the finished answer and the
  // cases run strictly one after another.
  for (const auto& c : cases)
    EXPECT_EQ(h.eval("fetchText('" + c.path + "')"), c.expected) << c.path;
  // The server was asked once, for the one case that names it.
  EXPECT_EQ(server.requestCount("/pixel.txt"), 1u);
}

TEST_F(HostEndToEnd, ThePagesImagesAreAnsweredFromTheRoutingCacheOnTheSecondLoad) {
  LoopbackHttpServer server;
  const auto picture = fixtures::asString(fixtures::jpeg(64, 48));
  std::vector<std::string> paths = {"/pics/one.jpg", "/pics/two.PNG"};
  for (int i = 0; i < 10; ++i) paths.push_back("/pics/more/" + std::to_string(i) + ".jpg");
  // Never kept by the browser: on the second load, only the routing cache can have them.
  std::vector<std::string> urls;
  for (const auto& path : paths) {
    server.route(path, {.headers = {{"Content-Type", "image/jpeg"}, {"Cache-Control", "no-store"}},
                        .body = picture});
    urls.push_back(server.url(path));
  }
  writePageWithImages(urls);

  auto& h = startLoaded();
  // First load: each image misses and goes on to the server once; the bytes the page received
  // make the cache's copy.
  ASSERT_TRUE(waitForLogged(h, "缓存成功", paths.size())) << logText(h);
  EXPECT_EQ(logged(h, "缓存成功"), paths.size());
  EXPECT_EQ(logged(h, "缓存失败"), 0u);
  EXPECT_EQ(logged(h, "存在"), 0u);
  std::vector<std::size_t> served;
  for (const auto& path : paths) {
    served.push_back(server.requestCount(path));
    EXPECT_EQ(served.back(), 1u) << path << ": the page's request alone";
  }

  reload(h);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(imageSize(h, "i" + std::to_string(i)), "64x48");
    EXPECT_EQ(server.requestCount(paths[i]), served[i]) << paths[i] << " went to the server";
  }
  EXPECT_EQ(logged(h, "存在"), paths.size());
  // The browser keeps the cache's answers for their lifetime: the next reload asks nobody.
  reload(h);
  EXPECT_EQ(logged(h, "存在"), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(imageSize(h, "i" + std::to_string(i)), "64x48");
    EXPECT_EQ(server.requestCount(paths[i]), served[i]) << paths[i] << " went to the server";
  }
}

TEST_F(HostEndToEnd, AnEditedImageIsServedAfterClearCaches) {
  LoopbackHttpServer server;
  const std::string path = "/pics/edited.jpg";
  auto serve = [&](std::uint32_t width, std::uint32_t height) {
    server.route(path, {.headers = {{"Content-Type", "image/jpeg"}, {"Cache-Control", "no-store"}},
                        .body = fixtures::asString(fixtures::jpeg(width, height))});
  };
  serve(64, 48);
  writePageWithImages({server.url(path)});

  auto& h = startLoaded();
  ASSERT_TRUE(waitForLogged(h, "缓存成功", 1));
  ASSERT_EQ(logged(h, "缓存成功"), 1u);
  reload(h);  // answered by the routing cache, and kept by the browser
  ASSERT_EQ(logged(h, "存在"), 1u);

  // The web developer edits the picture: the kept copies still show the old one...
  serve(80, 60);
  reload(h);
  EXPECT_EQ(imageSize(h, "i0"), "64x48");
  // ...until the caches are cleared, when the page gets the new one from the server.
  auto cleared = h.command({{"cmd", "clear-caches"}});
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->value("ok", false)) << cleared->dump();
  EXPECT_TRUE(cleared->value("browser", false)) << cleared->dump();
  const std::size_t served = server.requestCount(path);
  reload(h);
  EXPECT_EQ(imageSize(h, "i0"), "80x60");
  EXPECT_GT(server.requestCount(path), served);
}

TEST_F(HostEndToEnd, APageDialogIsAnsweredThroughTheConsoleAndThePageGoesOn) {
  auto& h = startLoaded();
  struct Case {
    std::string call;
    json buttons;
    long index;
    std::string returned;
    std::optional<std::string> typed = std::nullopt;
  } cases[] = {
      {"alert('第一条')", json::array({"确定"}), 0, "undefined"},
      {"confirm('第一条')", json::array({"取消", "确定"}), 1, "true"},
      {"confirm('第一条')", json::array({"取消", "确定"}), 0, "false"},
      {"prompt('第一条', 'offered')", json::array({"取消", "确定"}), 1, "offered"},
      {"prompt('第一条', 'offered')", json::array({"取消", "确定"}), 1, "回答 typed", "回答 typed"},
      {"prompt('第一条', 'offered')", json::array({"取消", "确定"}), 1, "", ""},
      {"prompt('第一条', 'offered')", json::array({"取消", "确定"}), 0, "null", "ignored"},
  };
  for (const auto& c : cases) {
    std::size_t from = h.lineCount();
    // From a timer: the page is held in the dialog, and an evaluation would wait with it.
    h.eval("window.after = 'waiting'; setTimeout(function () { window.after = String(" + c.call +
           "); }, 0); 1");
    auto alert = h.waitFor([](const json& j) { return j.value("event", "") == "alert"; },
                           kLoadedMachineWait, from);
    ASSERT_TRUE(alert) << c.call;
    EXPECT_EQ(alert->value("message", ""), "第一条") << c.call;
    EXPECT_EQ(alert->value("title", "?"), "") << c.call;
    EXPECT_EQ(alert->at("buttons"), c.buttons) << c.call;
    json button = {{"cmd", "button"}, {"id", alert->at("id")}, {"index", c.index}};
    if (c.typed) button["text"] = *c.typed;
    auto answered = h.command(button);
    ASSERT_TRUE(answered && answered->value("ok", false)) << c.call;
    EXPECT_TRUE(waitForPage(h, "window.after !== 'waiting'")) << c.call;
    EXPECT_EQ(h.eval("window.after"), c.returned) << c.call;
    // Answered once: the same button again finds nothing waiting.
    EXPECT_FALSE(
        h.command({{"cmd", "button"}, {"id", alert->at("id")}, {"index", 0}})->value("ok", true));
  }
}

TEST_F(HostEndToEnd, LocalStorageAndTheDeviceStatePersistAcrossARestart) {
  json token;
  {
    auto& h = startLoaded();
    h.eval("localStorage.setItem('kept', 'yes'); 1");
    token = h.command({{"cmd", "state"}})->at("state").value("pushToken", json());
    ASSERT_TRUE(token.is_string() && !token.get<std::string>().empty()) << token;
    ASSERT_TRUE(h.command({{"cmd", "quit"}}));
    ASSERT_EQ(h.waitForExit(kLoadedMachineWait), 0);
  }
  auto& h = startLoaded();
  EXPECT_EQ(h.eval("localStorage.getItem('kept')"), "yes");
  auto state = h.command({{"cmd", "state"}});
  ASSERT_TRUE(state);
  EXPECT_EQ(state->at("state").value("pushToken", json()), token);
}

TEST_F(HostEndToEnd, QuitAndSigtermShutDownCleanlyWithNoProcessLeft) {
  for (bool bySignal : {false, true}) {
    auto& h = startLoaded();
    const std::string profile = (device_ / "Library" / "WebProfile").string();
    ASSERT_FALSE(processesMentioning(profile).empty());
    if (bySignal)
      ::kill(h.pid(), SIGTERM);
    else
      h.send({{"cmd", "quit"}});
    ASSERT_EQ(h.waitForExit(kLoadedMachineWait), 0) << (bySignal ? "SIGTERM" : "quit");
    EXPECT_TRUE(h.waitFor([](const json& j) { return j.value("event", "") == "exit"; },
                          kLoadedMachineWait));
    EXPECT_TRUE(processesMentioning(profile).empty()) << (bySignal ? "SIGTERM" : "quit");
    host_.reset();
  }
}

TEST_F(HostEndToEnd, ALineThatIsNotACommandGetsAnErrorAndChangesNothing) {
  auto& h = startLoaded();
  auto before = h.command({{"cmd", "state"}})->at("state");
  for (const char* line : {"frobnicate", "{\"cmd\":\"button\"}", "{not json", "button x 1"}) {
    std::size_t from = h.lineCount();
    h.sendLine(line);
    auto error = h.waitFor([](const json& j) { return j.value("event", "") == "error"; },
                           kLoadedMachineWait, from);
    EXPECT_TRUE(error) << line;
  }
  EXPECT_EQ(h.command({{"cmd", "state"}})->at("state"), before);
}

TEST_F(HostEndToEnd, StartProblemsEndWithOneLineAndANonZeroStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::function<void()> prepare;
    std::string mentions;
  } cases[] = {
      {"no index.html", {}, [&] { fs::remove(bundle_ / "www" / "index.html"); }, "index.html"},
      {"malformed version", {"--system-version", "eight"}, [] {}, "--system-version"},
      {"malformed settings",
       {},
       [&] { write(bundle_ / "Settings.plist", "<plist><dict><key>"); },
       "Settings.plist"},
      {"no browser", {"--chromium", "/nonexistent/chromium"}, [] {}, "Chromium"},
      // The tests' own processes never open a window: nothing needs the display back.
      {"a window without a display",
       {"--window"},
       [] {
         ::unsetenv("DISPLAY");
         ::unsetenv("WAYLAND_DISPLAY");
       },
       "no display (set DISPLAY or use the default headless mode)"},
      {"a bridge origin that is not https",
       {},
       [&] {
         addSettings(
             "<key>BridgeOrigins</key><array><string>https://ok.example</string>"
             "<string>http://m.example.com</string></array>");
       },
       "BridgeOrigins entry \"http://m.example.com\" is refused"},
  };
  for (auto& c : cases) {
    SetUp();
    c.prepare();
    auto& h = start(c.extra);
    auto status = h.waitForExit(kLoadedMachineWait);
    ASSERT_TRUE(status) << c.name;
    EXPECT_NE(*status, 0) << c.name;
    std::string err = h.standardError();
    EXPECT_NE(err.find(c.mentions), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
    host_.reset();
  }
}

TEST_F(HostEndToEnd, EvalAwaitsAPromiseAndReportsWhatTheScriptThrew) {
  auto& h = startLoaded();
  // "said" is compared with "result" or "error" depending on "ok". Results arrive as text, so 1 +
  // 1 is expected as "2".
  struct Case {
    std::string script;
    bool ok;
    std::string said;  // the result, or the error
  } cases[] = {
      {"1 + 1", true, "2"},
      {"Promise.resolve('later')", true, "later"},
      {"new Promise(function (r) { setTimeout(function () { r(42); }, 50); })", true, "42"},
      {"throw new Error('boom')", false, "Error: boom"},
      {"Promise.reject(new TypeError('nope'))", false, "TypeError: nope"},
      {"throw 'plain'", false, "plain"},
      {"noSuchName", false, "ReferenceError: noSuchName is not defined"},
      // Never settled: failed at the evaluation bound, and the console goes on.
      {"new Promise(function () {})", false, "timed out"},
  };
  for (const auto& c : cases) {
    auto reply = h.command({{"cmd", "eval"}, {"script", c.script}});
    ASSERT_TRUE(reply) << c.script;
    // The default is the opposite of the expected value, so a reply without "ok" fails for either
    // kind of case.
    EXPECT_EQ(reply->value("ok", !c.ok), c.ok) << c.script;
    EXPECT_EQ(reply->value(c.ok ? "result" : "error", std::string("<none>")), c.said) << c.script;
  }
  // The last case left a promise that never settles. A new evaluation must still be answered after
  // it.
  EXPECT_EQ(h.eval("'still answering'"), "still answering");
}

TEST_F(HostEndToEnd, QuitAnswersEveryCommandTakenBeforeItsOwnReply) {
  auto& h = startLoaded();
  const fs::path shot = root_ / "shot.png";
  const std::size_t from = h.lineCount();
  // Back to back, none waiting for the one before: a slow eval, a screenshot, then quit.
  h.send(
      {{"cmd", "eval"},
       {"script", "new Promise(function (r) { setTimeout(function () { r('slow'); }, 300); })"}});
  h.send({{"cmd", "screenshot"}, {"path", shot.string()}});
  h.send({{"cmd", "state"}});
  h.send({{"cmd", "quit"}});
  ASSERT_EQ(h.waitForExit(kLoadedMachineWait), 0) << h.standardError();
  const auto lines = h.lines();
  std::vector<json> replies;
  for (std::size_t i = from; i < lines.size(); ++i)
    if (lines[i].value("event", "") == "reply") replies.push_back(lines[i]);
  ASSERT_EQ(replies.size(), 4u);
  std::vector<std::string> order;
  for (const auto& r : replies) order.push_back(r.value("cmd", ""));
  EXPECT_EQ(order, (std::vector<std::string>{"eval", "screenshot", "state", "quit"}));
  EXPECT_EQ(replies[0].value("result", ""), "slow");
  EXPECT_TRUE(replies[1].value("ok", false)) << replies[1].dump();
  std::ifstream png(shot, std::ios::binary);
  std::string magic(8, '\0');
  png.read(magic.data(), 8);
  EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n");
}

TEST_F(HostEndToEnd, AStoppedBrowserFailsEvalsAndTheHostStillEndsOnQuitOrSigterm) {
  for (bool bySignal : {false, true}) {
    SCOPED_TRACE(bySignal ? "SIGTERM" : "quit");
    auto& h = startLoaded();
    const std::string profile = (device_ / "Library" / "WebProfile").string();
    auto browser = processesMentioning(profile);
    ASSERT_FALSE(browser.empty());
    const pid_t group = ::getpgid(browser.front());
    ASSERT_GT(group, 1);
    ASSERT_NE(group, ::getpgid(h.pid()));
    // Whatever happens below, the stopped browser does not outlive the test.
    std::shared_ptr<void> cleanup(nullptr, [group](void*) { ::kill(-group, SIGKILL); });
    ASSERT_EQ(::kill(-group, SIGSTOP), 0);
    const std::size_t from = h.lineCount();
    for (int i = 0; i < 10; ++i) h.send({{"cmd", "eval"}, {"script", std::to_string(i)}});
    if (bySignal) {
      // Sent once the evals have been taken: the ten are read before the quit is asked for.
      ASSERT_TRUE(h.waitFor([](const json& j) { return j.value("event", "") == "reply"; },
                            kLoadedMachineWait, from));
      ::kill(h.pid(), SIGTERM);
    } else {
      h.send({{"cmd", "quit"}});
    }
    ASSERT_EQ(h.waitForExit(kLoadedMachineWait), 0) << h.standardError();
    const auto lines = h.lines();
    std::vector<std::string> replies;
    for (std::size_t i = from; i < lines.size(); ++i) {
      const auto& line = lines[i];
      if (line.value("event", "") != "reply") continue;
      replies.push_back(line.value("cmd", ""));
      if (line.value("cmd", "") == "eval") {
        EXPECT_FALSE(line.value("ok", true)) << line.dump();
      }
    }
    if (!bySignal) {
      ASSERT_EQ(replies.size(), 11u);
      EXPECT_EQ(replies.back(), "quit");
    }
    EXPECT_TRUE(h.waitFor([](const json& j) { return j.value("event", "") == "exit"; },
                          kLoadedMachineWait, from));
    EXPECT_TRUE(processesMentioning(profile).empty());
    host_.reset();
  }
}

}  // namespace
