// The page's events: dialogs answered by the listener, navigations it refuses, a failed load
// with the old page kept, a crashed or hung web process replaced, and the screenshot.
#include <cairo.h>
#include <dirent.h>
#include <signal.h>

#include <fstream>

#include "EngineFixture.h"
#include "support/LoopbackHttpServer.h"

using namespace webkit_test;

namespace {

constexpr const char* kPage =
    "<!doctype html><style>html,body{margin:0;height:100%;background:rgb(255,0,0)}</style>"
    "<script>window.marker = 'first';</script><p>page";

// The engine's web processes: children of this process named WebKitWebProcess.
std::vector<pid_t> webProcesses() {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(WebKitWebProces") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) found.push_back(std::atoi(entry->d_name));
  }
  if (proc) ::closedir(proc);
  return found;
}

TEST_F(EngineTest, DialogsAreTheListenersAndPromptGetsTheTypedText) {
  write("index.html", kPage);
  recorder_->answerDialog = [](const WebKitEngine::Dialog& d, WebKitEngine::DialogAnswer answer) {
    answer(d.type != "confirm", d.type == "prompt" ? "typed" : "");
  };
  startAndLoad("http://app.localhost/index.html");
  eval(
      "setTimeout(() => { const p = prompt('name?', 'def'); const c = confirm('sure?');"
      "alert('hi'); __shellBridge(JSON.stringify([p, c])); }, 0); 1");
  ASSERT_TRUE(spinUntil([&] { return !recorder_->messages.empty(); }));
  EXPECT_EQ(recorder_->messages[0], "[\"typed\",false]");
  ASSERT_EQ(recorder_->dialogs.size(), 3u);
  EXPECT_EQ(recorder_->dialogs[0].type, "prompt");
  EXPECT_EQ(recorder_->dialogs[0].message, "name?");
  EXPECT_EQ(recorder_->dialogs[0].defaultPrompt, "def");
  EXPECT_EQ(recorder_->dialogs[1].type, "confirm");
  EXPECT_EQ(recorder_->dialogs[2].type, "alert");
  EXPECT_EQ(recorder_->dialogs[2].url, "http://app.localhost/index.html");
}

TEST_F(EngineTest, RefusedNavigationsAndNewWindowsLeaveThePage) {
  write("index.html", kPage);
  write("blocked.html", "<p>blocked");
  write("allowed.html", "<p>allowed");
  recorder_->allowNavigation = [](const WebKitEngine::Navigation& n) {
    return !n.newWindow && n.url.find("blocked") == std::string::npos;
  };
  startAndLoad("http://app.localhost/index.html");
  eval("location.href = '/blocked.html'; 1");
  eval("window.open('/allowed.html'); 1");
  ASSERT_TRUE(spinUntil([&] { return recorder_->navigations.size() >= 3; }));
  EXPECT_EQ(recorder_->navigations[1].url, "http://app.localhost/blocked.html");
  EXPECT_FALSE(recorder_->navigations[1].newWindow);
  EXPECT_EQ(recorder_->navigations[2].url, "http://app.localhost/allowed.html");
  EXPECT_TRUE(recorder_->navigations[2].newWindow);
  EXPECT_EQ(eval("window.marker"), "\"first\"");
  int loads = recorder_->finished;
  eval("location.href = '/allowed.html'; 1");
  ASSERT_TRUE(spinUntil([&] { return recorder_->finished > loads; }));
  EXPECT_EQ(engine_->url(), "http://app.localhost/allowed.html");
}

TEST_F(EngineTest, AFailedLoadIsReportedAndTheEnginesErrorPageIsNotShown) {
  write("index.html", kPage);
  startAndLoad("http://app.localhost/index.html");
  LoopbackHttpServer server;
  LoopbackHttpServer::Route reset;
  reset.reset = true;  // the connection is reset: no answer comes
  server.route("/gone", reset);
  engine_->load(server.url("/gone"));
  ASSERT_TRUE(spinUntil([&] { return !recorder_->failures.empty(); }));
  EXPECT_EQ(recorder_->failures[0].rfind(server.url("/gone") + " ", 0), 0u)
      << recorder_->failures[0];
  EXPECT_EQ(eval("window.marker"), "\"first\"");
  EXPECT_EQ(recorder_->finished, 1);
}

TEST_F(EngineTest, AKilledWebProcessIsReplacedAndTheStartPageReloaded) {
  write("index.html", kPage);
  startAndLoad("http://app.localhost/index.html");
  auto processes = webProcesses();
  ASSERT_FALSE(processes.empty());
  int loads = recorder_->finished;
  for (pid_t pid : processes) ::kill(pid, SIGKILL);
  ASSERT_TRUE(spinUntil([&] { return recorder_->finished > loads; }));
  EXPECT_EQ(recorder_->gone, std::vector<std::string>{"crashed"});
  EXPECT_EQ(engine_->webProcessRestarts(), 1u);
  EXPECT_EQ(eval("window.marker"), "\"first\"");
}

TEST_F(EngineTest, AHungPageIsFoundByTheWatchAndReloaded) {
  write("index.html", kPage);
  startAndLoad("http://app.localhost/index.html");
  int loads = recorder_->finished;
  eval("setTimeout(() => { for (;;) {} }, 0); 1");
  ASSERT_TRUE(spinUntil([&] { return recorder_->finished > loads; }));
  EXPECT_EQ(recorder_->gone, std::vector<std::string>{"hung"});
  EXPECT_EQ(engine_->webProcessRestarts(), 1u);
  EXPECT_EQ(eval("window.marker"), "\"first\"");
}

TEST_F(EngineTest, TheScreenshotIsAPNGAtTheDevicesPixels) {
  write("index.html", kPage);
  startAndLoad("http://app.localhost/index.html");
  std::optional<std::optional<std::string>> shot;
  engine_->takeScreenshot(std::chrono::seconds(30),
                          [&](std::optional<std::string> png) { shot = std::move(png); });
  ASSERT_TRUE(spinUntil([&] { return shot.has_value(); }));
  ASSERT_TRUE(*shot);
  struct Reader {
    const std::string* png;
    std::size_t at = 0;
  } reader{&**shot};
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        if (r->at + length > r->png->size()) return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, r->png->data() + r->at, length);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(image), 780);
  EXPECT_EQ(cairo_image_surface_get_height(image), 1688);
  cairo_surface_flush(image);
  auto* pixels = cairo_image_surface_get_data(image);
  int stride = cairo_image_surface_get_stride(image);
  std::uint32_t centre;
  std::memcpy(&centre, pixels + 844 * stride + 390 * 4, 4);
  EXPECT_EQ(centre & 0xffffffu, 0xff0000u);  // the page's red, in cairo's native xRGB
  cairo_surface_destroy(image);
}

}  // namespace
