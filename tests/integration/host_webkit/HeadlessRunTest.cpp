// The engine on a display and bus of its own: the phone's screen and agent, the app's origin,
// and nothing of it left running once it has closed.
#include <signal.h>

#include "EngineFixture.h"

using namespace webkit_test;

namespace {

bool running(pid_t pid) {
  return pid > 0 && ::kill(pid, 0) == 0;
}

TEST_F(EngineTest, RunsOnItsOwnDisplayAsThePhoneAtTheAppsOrigin) {
  write("index.html", "<!doctype html><meta name=viewport content='width=device-width'><p>hi");
  startAndLoad("http://app.localhost/index.html");
  ASSERT_TRUE(engine_->session());
  pid_t display = engine_->session()->displayPid(), bus = engine_->session()->busPid();
  EXPECT_TRUE(running(display));
  EXPECT_TRUE(running(bus));
  EXPECT_EQ(eval("location.origin"), "\"http://app.localhost\"");
  EXPECT_EQ(eval("window.devicePixelRatio"), "2");
  EXPECT_EQ(eval("[innerWidth, innerHeight].join('x')"), "\"390x844\"");
  EXPECT_EQ(eval("navigator.userAgent"), nlohmann::json(kUserAgent).dump());
  EXPECT_EQ(eval("document.querySelector('p').textContent"), "\"hi\"");
  EXPECT_EQ(engine_->documentOrigin(), "http://app.localhost");
  EXPECT_GE(engine_->proxy().counters().fromFolder, 1u);

  engine_->close();
  engine_.reset();
  EXPECT_FALSE(running(display));
  EXPECT_FALSE(running(bus));
}

TEST_F(EngineTest, TheAppsFilesAreServedAndWhatIsMissingIsNotFound) {
  write("index.html", "<!doctype html><p>x");
  write("data/a b.json", "{\"v\": 7}");
  startAndLoad("http://app.localhost/");
  std::optional<WebKitEngine::ScriptOutcome> outcome;
  engine_->evaluateAsync(
      "const a = await fetch('/data/a%20b.json'); const b = await fetch('/missing.js');"
      "return [a.status, await a.text(), a.headers.get('content-type'), b.status];",
      std::chrono::seconds(30), [&](WebKitEngine::ScriptOutcome o) { outcome = o; });
  ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }));
  ASSERT_TRUE(outcome->ok) << outcome->error;
  EXPECT_EQ(outcome->value, "[200,\"{\\\"v\\\": 7}\",\"application/json; charset=utf-8\",404]");
}

}  // namespace
