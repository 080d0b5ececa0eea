// The device panel's server, through the host program with --panel: what it refuses, what it
// serves, and its WebSocket as two panels and the console use it at once.
#include <gtest/gtest.h>

#include <fstream>

#include "PanelFixture.h"
#include "platform/foundation/JSONBytes.h"
#include "platform/uikit/ImageDecoder.h"
#include "support/Deadlines.h"
#include "support/ImageFixtures.h"
#include "support/LoopbackHttpServer.h"

namespace host_e2e {
namespace {

TEST_F(PanelEndToEnd, ServesThePanelsOwnFilesAndRefusesEverythingElseBare) {
  startPanel();
  ASSERT_NE(port_, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(port_);
  const std::string token = path_.substr(1, 64);
  std::string wrongToken = token;
  wrongToken[0] = wrongToken[0] == 'a' ? 'b' : 'a';
  struct Case {
    std::string path;
    std::vector<std::string> headers;
    long status;
    const char* method = "GET";
  };
  const Case cases[] = {
      {path_, {}, 200},
      {path_ + "panel.js", {}, 200},
      {path_ + "panel.js", {"Origin: " + base}, 200},
      {path_ + "panel.js", {"Host: localhost:" + std::to_string(port_)}, 200},
      {"/", {}, 403},
      {"/" + token, {}, 403},
      {"/" + wrongToken + "/", {}, 403},
      {"/" + token.substr(0, 63) + "/", {}, 403},
      {"/x/" + token + "/", {}, 403},
      {path_, {"Host: evil.example:" + std::to_string(port_)}, 403},
      {path_, {"Host: 127.0.0.1"}, 403},
      {path_, {"Host:"}, 403},
      {path_, {"Origin: http://evil.example"}, 403},
      {path_, {"Origin: http://127.0.0.1:" + std::to_string(port_ + 1)}, 403},
      {path_, {"Origin: null"}, 403},
      {path_ + "nothere.js", {}, 404},
      {path_ + "../secret.js", {}, 404},
      {path_ + "%2e%2e/secret.js", {}, 404},
      {path_ + "..%2fsecret.js", {}, 404},
      {path_ + ".hidden.js", {}, 404},
      {path_ + "link.js", {}, 404},
      {path_ + "big.js", {}, 404},
      {path_ + "ws", {}, 404},
      {path_ + "devtools", {}, 404},
      {path_, {}, 404, "POST"},
  };
  for (const auto& c : cases) {
    auto answer = httpGet(base + c.path, c.headers, c.method);
    EXPECT_EQ(answer.status, c.status)
        << c.method << " " << c.path << " " << (c.headers.empty() ? "" : c.headers[0]);
    if (c.status != 200) {
      EXPECT_EQ(answer.body, "") << c.path;
    }
    // Nothing the browser keeps, whatever the answer.
    EXPECT_NE(answer.headers.find("Cache-Control: no-store"), std::string::npos) << c.path;
  }
  auto page = httpGet(url_);
  EXPECT_EQ(page.body, "<!DOCTYPE html><title>panel</title>");
  EXPECT_NE(page.headers.find("Content-Type: text/html"), std::string::npos);
  EXPECT_NE(page.headers.find("Content-Security-Policy: default-src 'self'; img-src 'self' data:; "
                              "connect-src 'self' ws://127.0.0.1:" +
                              std::to_string(port_)),
            std::string::npos)
      << page.headers;
  EXPECT_NE(httpGet(base + path_ + "panel.js").headers.find("Content-Type: text/javascript"),
            std::string::npos);

  // The same rules for the WebSocket's upgrade.
  struct Upgrade {
    std::string target, host;
    std::optional<std::string> origin;
    int status;
  };
  const Upgrade upgrades[] = {
      {path_ + "ws", "", origin(), 101},
      {path_ + "ws", "", std::nullopt, 101},
      {"/" + wrongToken + "/ws", "", origin(), 403},
      {"/ws", "", origin(), 403},
      {path_ + "ws", "", std::string("http://evil.example"), 403},
      {path_ + "ws", "", std::string("devtools://devtools"), 403},
      {path_ + "ws", "evil.example:" + std::to_string(port_), origin(), 403},
      // No DevTools without --devtools, and its front end's origin is nobody's then.
      {path_ + "devtools", "", origin(), 404},
      {path_ + "devtools", "", std::string("devtools://devtools"), 403},
      {path_ + "other", "", origin(), 404},
  };
  for (const auto& u : upgrades) {
    auto connected = PanelClient::connect(port_, u.target, {u.host, u.origin});
    EXPECT_EQ(connected.status, u.status)
        << u.target << " " << u.host << " " << u.origin.value_or("");
    EXPECT_EQ(connected.client != nullptr, u.status == 101);
  }
}

TEST_F(PanelEndToEnd, TwoPanelsAndTheConsoleSeeEachOthersEffectsButOnlyTheirOwnReplies) {
  auto& h = startPanel();
  ASSERT_TRUE(h.waitFor([](const json& j) { return j.value("event", "") == "ready"; }));
  auto a = panel(), b = panel();
  ASSERT_TRUE(a && b);
  auto hello = a->messages().front();
  EXPECT_EQ(hello.value("event", ""), "hello");
  EXPECT_EQ(hello["screen"], (json{{"width", 375}, {"height", 667}, {"scale", 2}}));
  EXPECT_EQ(hello["orientations"], json::array({"portrait"}));
  EXPECT_TRUE(hello["devtools"].is_null());

  // A panel's command is answered on its connection only: not on the other, not on stdout.
  const std::size_t consoleFrom = h.lineCount();
  ASSERT_TRUE(a->send(R"({"cmd":"state"})"));
  auto reply = a->waitFor([](const json& m) { return isReply(m, "state"); });
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->value("ok", false));
  EXPECT_EQ((*reply)["panel"]["panels"], 2);
  ASSERT_TRUE(b->send(R"({"cmd":"help"})"));
  ASSERT_TRUE(b->waitFor([](const json& m) { return isReply(m, "help"); }));
  for (const auto& m : b->messages()) EXPECT_FALSE(isReply(m, "state")) << m;
  for (const auto& m : a->messages()) EXPECT_FALSE(isReply(m, "help")) << m;
  EXPECT_FALSE(h.waitFor([](const json& j) { return j.value("event", "") == "reply"; },
                         std::chrono::milliseconds(300), consoleFrom));

  // The console's command shows an alert on both panels; the second panel answers it, and the
  // console's command gets its answer.
  h.send({{"cmd", "eval"}, {"script", "alert('from the console'), 'answered'"}});
  auto alertA = a->waitForEvent("alert");
  auto alertB = b->waitForEvent("alert");
  ASSERT_TRUE(alertA && alertB);
  EXPECT_EQ(*alertA, *alertB);
  EXPECT_EQ(alertA->value("message", ""), "from the console");

  // A panel opened now gets the alert that still waits, after its hello, and the badge.
  auto late = panel();
  ASSERT_TRUE(late);
  auto replayed = late->waitForEvent("alert");
  ASSERT_TRUE(replayed);
  EXPECT_EQ((*replayed)["id"], (*alertA)["id"]);
  EXPECT_TRUE(late->waitForEvent("badge"));
  // And the log that led up to it: the page's load, logged before any panel was open.
  auto earlier = late->waitFor([](const json& m) {
    return m.value("event", "") == "log" && m.value("text", "").rfind("didFinish:", 0) == 0;
  });
  EXPECT_TRUE(earlier);
  late->close();

  ASSERT_TRUE(b->send(json{{"cmd", "button"}, {"id", (*alertA)["id"]}, {"index", 0}}.dump()));
  auto answered = b->waitFor([](const json& m) { return isReply(m, "button"); });
  ASSERT_TRUE(answered);
  EXPECT_TRUE(answered->value("ok", false)) << *answered;
  auto evalReply = h.waitFor([](const json& j) { return isReply(j, "eval"); });
  ASSERT_TRUE(evalReply);
  EXPECT_EQ(evalReply->value("result", ""), "answered");

  // Answered, it is no longer shown to a panel that opens.
  auto after = panel();
  ASSERT_TRUE(after);
  ASSERT_TRUE(after->waitForEvent("badge"));
  for (const auto& m : after->messages()) EXPECT_NE(m.value("event", ""), "alert") << m;
  // Frames go to the panels only, never to the console.
  for (const auto& line : h.lines()) EXPECT_NE(line.value("event", ""), "frame");
}

std::string panelTestFileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A panel is any page that reached the port with the token: its screenshots stay under the
// device's Screenshots/, while the person at the console still writes where they say.
TEST_F(PanelEndToEnd, APanelsScreenshotStaysUnderScreenshotsAndTheConsolesGoesWhereItSays) {
  auto& h = startPanel();
  ASSERT_TRUE(h.waitFor([](const json& j) { return j.value("event", "") == "page-loaded"; }));
  const fs::path victim = root_ / "victim.txt";
  write(victim, "precious");
  const fs::path shots = device_ / "Screenshots";
  fs::create_directories(shots);
  fs::create_symlink(root_, shots / "out");
  fs::create_symlink(victim, shots / "link.png");
  auto client = panel();
  ASSERT_TRUE(client);
  struct Case {
    std::string path;
    const char* refusal;  // empty: written under Screenshots/
  };
  const Case cases[] = {
      {victim.string(), "not an absolute path"},
      {"../../victim.txt", "no \"..\""},
      {"out/victim.txt", "symbolic link"},
      {"link.png", "symbolic link"},
      {"from-the-panel.png", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::size_t from = client->messages().size();
    ASSERT_TRUE(client->send(json{{"cmd", "screenshot"}, {"path", c.path}}.dump()));
    auto reply = client->waitFor([](const json& m) { return isReply(m, "screenshot"); },
                                 kLoadedMachineWait, from);
    ASSERT_TRUE(reply);
    if (*c.refusal) {
      EXPECT_FALSE(reply->value("ok", true)) << *reply;
      EXPECT_NE(reply->value("error", "").find(c.refusal), std::string::npos) << *reply;
    } else {
      EXPECT_TRUE(reply->value("ok", false)) << *reply;
      EXPECT_GT(fs::file_size(shots / c.path), 0u);
    }
    EXPECT_EQ(panelTestFileText(victim), "precious");
    EXPECT_TRUE(fs::is_symlink(shots / "link.png"));
  }
  // The same absolute path from standard input is the person's to choose.
  auto reply = h.command({{"cmd", "screenshot"}, {"path", victim.string()}});
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->value("ok", false)) << reply->dump();
  EXPECT_NE(panelTestFileText(victim), "precious");
}

TEST_F(PanelEndToEnd, AMalformedMessageGetsAnErrorOnItsConnectionAndChangesNothing) {
  auto& h = startPanel();
  auto a = panel(), b = panel();
  ASSERT_TRUE(a && b);
  const std::string cases[] = {
      "not json",
      "[1,2]",
      R"({"x":1})",
      R"({"cmd":"no-such-command"})",
      R"({"cmd":"button","id":"x","index":0})",
      R"({"cmd":42})",
      "home",
      // A command nested one level past the bound, and far past it.
      R"({"cmd":"home","x":)" + std::string(64, '[') + std::string(64, ']') + "}",
      R"({"cmd":"home","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
  };
  for (const auto& message : cases) {
    const std::size_t fromA = a->count();
    ASSERT_TRUE(a->send(message)) << message;
    auto error = a->waitFor(
        [](const json& m) {
          return m.value("event", "") == "error" || (isReply(m, "button") && !m["ok"]);
        },
        kLoadedMachineWait, fromA);
    EXPECT_TRUE(error) << message;
  }
  // None of it reached the other panel, and the device did not move.
  ASSERT_TRUE(b->send(R"({"cmd":"help"})"));
  ASSERT_TRUE(b->waitFor([](const json& m) { return isReply(m, "help"); }));
  for (const auto& m : b->messages()) EXPECT_NE(m.value("event", ""), "error") << m;
  auto device = h.command({{"cmd", "state"}});
  ASSERT_TRUE(device);
  EXPECT_EQ((*device)["state"].value("state", ""), "active");

  a->close();

  // A message past 1 MiB, or text that is not UTF-8, ends its connection; the host and the
  // other panel go on.
  const std::string endings[] = {
      R"({"cmd":"eval","script":")" + std::string((1u << 20) + 16, 'x') + "\"}",
      "{\"cmd\":\"home\xff\"}",
  };
  for (const auto& message : endings) {
    auto c = panel();
    ASSERT_TRUE(c);
    c->send(message);
    EXPECT_TRUE(c->waitClosed(kLoadedMachineWait)) << message.size();
    const std::size_t fromB = b->count();
    ASSERT_TRUE(b->send(R"({"cmd":"state"})"));
    EXPECT_TRUE(
        b->waitFor([](const json& m) { return isReply(m, "state"); }, kLoadedMachineWait, fromB));
  }
}

TEST_F(PanelEndToEnd, TheScreencastRunsWhileAPanelIsOpenAndStopsWithTheLast) {
  auto& h = startPanel();
  ASSERT_TRUE(h.waitFor([](const json& j) { return j.value("event", "") == "ready"; }));
  EXPECT_FALSE(state(h).value("screencast", true));
  // A page that paints all the time, so that frames come as long as they are asked for.
  h.eval(
      "(function tick(){ document.body.style.background = 'hsl(' + (Date.now() % 360) + "
      "',50%,50%)';"
      " requestAnimationFrame(tick); })(), 1");
  auto a = panel();
  ASSERT_TRUE(a);
  auto frame = a->waitForEvent("frame");
  ASSERT_TRUE(frame);
  EXPECT_GT(frame->value("width", 0), 0);
  EXPECT_GT(frame->value("height", 0), 0);
  EXPECT_EQ(frame->value("deviceWidth", 0.0), 375);
  auto jpeg = ns::base64Decode(frame->value("data", ""));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->substr(0, 2), "\xff\xd8");
  // A second panel gets frames too; the screencast was started once.
  auto b = panel();
  ASSERT_TRUE(b && b->waitForEvent("frame"));
  auto running = state(h);
  EXPECT_TRUE(running.value("screencast", false));
  EXPECT_EQ(running.value("screencastStarts", 0), 1);
  EXPECT_GT(running.value("framesAcked", 0), 1);

  b->close();
  const std::size_t fromA = a->count();
  EXPECT_TRUE(a->waitForEvent("frame", kLoadedMachineWait, fromA)) << "the other goes on";
  a->close();
  ASSERT_TRUE(h.waitForLog("panel: screencast stopped"));
  // A frame already on its way is still taken; then none.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto stopped = state(h);
  EXPECT_FALSE(stopped.value("screencast", true));
  EXPECT_EQ(stopped.value("panels", -1), 0);
  // No frame is taken (so none is asked for) once the last panel has gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(state(h).value("framesAcked", -1), stopped.value("framesAcked", -2));
}

TEST_F(PanelEndToEnd, WithDevToolsAFrontEndInspectsThePageAndNothingElse) {
  auto& h = startPanel({"--devtools"});
  auto announced = h.waitFor([](const json& j) { return j.value("event", "") == "panel"; });
  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->value("devtools", ""),
            "devtools://devtools/bundled/inspector.html?ws=127.0.0.1:" + std::to_string(port_) +
                path_ + "devtools");
  // Only the front end's origin and the panel's own may open it, under the token.
  EXPECT_EQ(
      PanelClient::connect(port_, path_ + "devtools", {"", std::string("http://evil.test")}).status,
      403);
  EXPECT_EQ(
      PanelClient::connect(port_, "/devtools", {"", std::string("devtools://devtools")}).status,
      403);
  // The panel is announced before the page has loaded; what the front end inspects is the page.
  ASSERT_TRUE(h.waitFor([](const json& j) { return j.value("event", "") == "page-loaded"; }))
      << h.standardError();
  auto connected =
      PanelClient::connect(port_, path_ + "devtools", {"", std::string("devtools://devtools")});
  ASSERT_EQ(connected.status, 101);
  auto& front = *connected.client;
  auto answer = [&](int id) {
    return front.waitFor([id](const json& m) { return m.value("id", -1) == id; });
  };
  ASSERT_TRUE(front.send(
      R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"location.href"}})"));
  auto evaluated = answer(1);
  ASSERT_TRUE(evaluated);
  EXPECT_EQ(evaluated->value("/result/result/value"_json_pointer, ""),
            "http://app.localhost/index.html")
      << evaluated->dump();
  // The browser and the host's own interception are not the front end's.
  for (auto [id, method] : {std::pair{2, "Browser.close"}, std::pair{3, "Fetch.disable"},
                            std::pair{4, "Target.getTargets"}}) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(front.send(json{{"id", id}, {"method", method}}.dump()));
    auto refused = answer(id);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->contains("error")) << refused->dump();
  }
  auto reply = h.command({{"cmd", "eval"}, {"script", "location.href"}});
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->value("ok", false)) << reply->dump();
}

TEST_F(PanelEndToEnd, ThroughTheRelayTheBrowsersOwnPagesAndThePagesLifeAreOutOfReach) {
  auto& h = startPanel({"--devtools"});
  auto connected =
      PanelClient::connect(port_, path_ + "devtools", {"", std::string("devtools://devtools")});
  ASSERT_EQ(connected.status, 101);
  auto& front = *connected.client;
  const json commands[] = {
      {{"method", "Page.navigate"}, {"params", {{"url", "chrome://crash"}}}},
      {{"method", "Page.navigate"}, {"params", {{"url", "chrome://hang"}}}},
      {{"method", "Page.navigate"}, {"params", {{"url", "chrome://kill"}}}},
      {{"method", "Page.navigate"}, {"params", {{"url", "javascript:document.write('x')"}}}},
      {{"method", "Page.setWebLifecycleState"}, {"params", {{"state", "frozen"}}}},
      {{"method", "Page.handleJavaScriptDialog"}, {"params", {{"accept", true}}}},
  };
  int id = 0;
  for (json command : commands) {
    SCOPED_TRACE(command.dump());
    command["id"] = ++id;
    ASSERT_TRUE(front.send(command.dump()));
    auto answer = front.waitFor([id](const json& m) { return m.value("id", -1) == id; });
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->contains("error")) << answer->dump();
  }
  // The page is where it was and answers; its renderer never went.
  auto reply = h.command({{"cmd", "eval"}, {"script", "location.href"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->value("result", ""), "http://app.localhost/index.html") << reply->dump();
  auto page = h.command({{"cmd", "state"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->value("/page/rendererRestarts"_json_pointer, -1), 0) << page->dump();
}

TEST_F(PanelEndToEnd, TheShareSheetsPictureIsDrawnOnThePanelAndNotPrintedOnTheConsole) {
  LoopbackHttpServer server;
  server.route("/photo.jpg", {.headers = {{"Content-Type", "image/jpeg"}},
                              .body = fixtures::asString(fixtures::jpeg(40, 30))});
  auto& h = startPanel();
  ASSERT_TRUE(waitForPage(h, "events.indexOf('deviceready') >= 0"));
  auto a = panel();
  ASSERT_TRUE(a);
  h.eval(
      "shell.exec(null, null, 'LocalNotification', 'addNotification', ['s', {shockCon: '10', "
      "title: 'look', message: " +
      json(server.url("/photo.jpg")).dump() + ", soundCon: 'http://link.example/'}]); 1");
  auto sheet = a->waitForEvent("share");
  ASSERT_TRUE(sheet);
  const std::string prefix = "data:image/jpeg;base64,";
  const std::string picture = sheet->at("image").value("picture", "");
  ASSERT_EQ(picture.rfind(prefix, 0), 0u) << sheet->dump().substr(0, 200);
  auto jpeg = ns::base64Decode(std::string_view(picture).substr(prefix.size()));
  ASSERT_TRUE(jpeg);
  std::string error;
  auto decoded = ImageDecoder::decode(reinterpret_cast<const std::uint8_t*>(jpeg->data()),
                                      jpeg->size(), ImageLimits{}, &error);
  ASSERT_TRUE(decoded) << error;
  EXPECT_EQ(decoded->width, 40u);
  EXPECT_EQ(decoded->height, 30u);
  // The console shows the same sheet without the picture.
  auto printed = h.waitFor([](const json& j) { return j.value("event", "") == "share"; });
  ASSERT_TRUE(printed);
  EXPECT_EQ(printed->at("image"),
            (json{{"width", 40}, {"height", 30}, {"bytes", fixtures::jpeg(40, 30).size()}}));
}

}  // namespace
}  // namespace host_e2e
