#pragma once
// A second headless browser standing for the person at the panel: its own process and profile,
// driven over its debugging pipe. It opens pages, reads them back with script, and clicks and
// types through the browser's real input events, so the panel gets what a person's mouse and
// keyboard would give it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "host/chromium/ChromiumProcess.h"
#include "host/chromium/DevToolsPipe.h"
#include "platform/foundation/JSONBytes.h"
#include "support/Deadlines.h"

// The size of the person's window (a phone's, for a browser that stands for the phone).
struct PersonWindow {
  int width = 1280, height = 960;
  double scale = 1;
  bool mobile = false;
};

class PersonBrowser {
 public:
  struct Point {
    double x = 0, y = 0;
  };

  using Window = PersonWindow;
  using EventHandler = DevToolsConnection::EventHandler;

  // Starts a browser (profile and log under `folder`, named `name`) with a window of this
  // size; `onEvent` gets the browser's events on its reader thread. Not ready() when it could
  // not start (the reason is in error()).
  static std::unique_ptr<PersonBrowser> start(const std::filesystem::path& folder,
                                              Window window = {},
                                              const std::string& name = "person",
                                              EventHandler onEvent = {}) {
    std::unique_ptr<PersonBrowser> b(new PersonBrowser());
    ChromiumProcess::Options o;
    o.profileFolder = folder / (name + "-profile");
    o.logFile = folder / (name + "-chromium.log");
    o.extraFlags = {
        "--window-size=" + std::to_string(window.width) + "," + std::to_string(window.height),
        "--disable-renderer-backgrounding", "--disable-background-timer-throttling",
        "--disable-backgrounding-occluded-windows"};
    auto process = ChromiumProcess::launch(o);
    if (!process) {
      b->error_ = process.error();
      return b;
    }
    b->process_ = process.take();
    b->pipe_ =
        std::make_unique<DevToolsPipe>(b->process_->takeCommandFd(), b->process_->takeReplyFd());
    if (!onEvent) onEvent = [](const std::string&, const nlohmann::json&, const std::string&) {};
    b->pipe_->start(std::move(onEvent));
    b->attach(window);
    return b;
  }
  ~PersonBrowser() {
    if (!process_) {
      // A tab of another object's browser: only the tab goes.
      if (pipe_ && pipe_->isOpen() && !target_.empty())
        pipe_->call("Target.closeTarget", {{"targetId", target_}}, {}, std::chrono::seconds(5));
      return;
    }
    if (pipe_ && pipe_->isOpen()) pipe_->call("Browser.close", {}, {}, std::chrono::seconds(5));
    if (!process_->waitForExit(std::chrono::seconds(5))) process_->kill();
  }

  // A second tab of the same browser, as a person opens one beside the first: a page and a
  // session of its own. The browser stays while this object (its first tab) lives.
  std::unique_ptr<PersonBrowser> openTab(Window window = {}) {
    std::unique_ptr<PersonBrowser> tab(new PersonBrowser());
    tab->pipe_ = pipe_;
    auto created = pipe_->call("Target.createTarget", {{"url", "about:blank"}});
    if (!created.ok) {
      tab->error_ = "no new tab: " + created.message;
      return tab;
    }
    tab->attachTo(created.result.value("targetId", ""), window);
    return tab;
  }
  PersonBrowser(const PersonBrowser&) = delete;
  PersonBrowser& operator=(const PersonBrowser&) = delete;

  bool ready() const { return !session_.empty(); }
  const std::string& session() const { return session_; }
  // Sends without waiting for the answer (from the event handler, say).
  void post(const std::string& method, nlohmann::json params) {
    pipe_->send(method, std::move(params), session_);
  }
  const std::string& error() const { return error_; }

  DevToolsConnection::Result call(const std::string& method, nlohmann::json params = {},
                                  std::chrono::milliseconds timeout = kLoadedMachineWait) {
    if (params.is_null()) params = nlohmann::json::object();
    return pipe_->call(method, std::move(params), session_, timeout);
  }

  // Empty once the browser has taken the navigation; otherwise why it could not (the browser's
  // error text, or the call's).
  std::string navigate(const std::string& url) {
    auto r = call("Page.navigate", {{"url", url}}, kLoadedMachineWait);
    if (!r.ok) return "Page.navigate: " + r.message;
    return r.result.value("errorText", "");
  }

  // The value of an expression in the page (a promise is awaited); none when it threw.
  std::optional<nlohmann::json> evaluate(const std::string& expression) {
    auto r = call("Runtime.evaluate",
                  {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    if (!r.ok || r.result.contains("exceptionDetails")) return std::nullopt;
    return r.result["result"].value("value", nlohmann::json());
  }
  // Waits until the expression is true in the page.
  bool waitFor(const std::string& condition,
               std::chrono::milliseconds timeout = kLoadedMachineWait) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto v = evaluate("!!(" + condition + ")");
      if (v && v->is_boolean() && v->get<bool>()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The centre of the first element the selector finds; none without one.
  std::optional<Point> centreOf(const std::string& selector) {
    auto v =
        evaluate("(function(){var e=document.querySelector(" + nlohmann::json(selector).dump() +
                 ");if(!e)return null;var r=e.getBoundingClientRect();"
                 "return {x:r.left+r.width/2,y:r.top+r.height/2};})()");
    if (!v || !v->is_object()) return std::nullopt;
    return Point{(*v)["x"].get<double>(), (*v)["y"].get<double>()};
  }
  // A left click at a point of the window, as the mouse gives it.
  void click(Point p) {
    press(p);
    release(p);
  }
  // The two halves of a click, for whoever times what the release sets off.
  void press(Point p) {
    mouse("mouseMoved", p);
    mouse("mousePressed", p);
  }
  void release(Point p) { mouse("mouseReleased", p); }
  bool clickOn(const std::string& selector) {
    auto p = centreOf(selector);
    if (p) click(*p);
    return p.has_value();
  }
  // A key pressed and let go, as the keyboard gives it (`text` for a printable one).
  void pressKey(const std::string& key, const std::string& text = {}) {
    nlohmann::json down = {{"type", text.empty() ? "rawKeyDown" : "keyDown"}, {"key", key}};
    if (!text.empty()) down["text"] = text;
    call("Input.dispatchKeyEvent", down);
    call("Input.dispatchKeyEvent", {{"type", "keyUp"}, {"key", key}});
  }
  void wheel(Point p, double dx, double dy) {
    call("Input.dispatchMouseEvent",
         {{"type", "mouseWheel"}, {"x", p.x}, {"y", p.y}, {"deltaX", dx}, {"deltaY", dy}});
  }
  // A drag with the left button from one point to the other, in `steps` moves.
  void drag(Point from, Point to, int steps = 8) {
    press(from);
    for (int i = 1; i <= steps; ++i) {
      const double t = static_cast<double>(i) / steps;
      call("Input.dispatchMouseEvent", {{"type", "mouseMoved"},
                                        {"x", from.x + (to.x - from.x) * t},
                                        {"y", from.y + (to.y - from.y) * t},
                                        {"button", "left"},
                                        {"buttons", 1}});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    release(to);
  }
  void insertText(const std::string& text) { call("Input.insertText", {{"text", text}}); }
  // The window as PNG bytes; empty when the browser did not give them.
  std::string screenshotPNG() {
    auto r = call("Page.captureScreenshot", {{"format", "png"}});
    if (!r.ok || !r.result["data"].is_string()) return {};
    return ns::base64Decode(r.result["data"].get<std::string>()).value_or(std::string());
  }

 private:
  PersonBrowser() = default;
  void mouse(const char* type, Point p) {
    nlohmann::json params = {{"type", type}, {"x", p.x}, {"y", p.y}};
    if (std::string(type) != "mouseMoved")
      params.update({{"button", "left"}, {"buttons", 1}, {"clickCount", 1}});
    call("Input.dispatchMouseEvent", params);
  }
  void attach(const Window& window) {
    // A loaded machine may take a while to bring the browser up: ask again until it answers.
    auto targets = pipe_->call("Target.getTargets");
    for (int i = 0; i < 3 && !targets.ok && targets.error == DevToolsError::Timeout; ++i)
      targets = pipe_->call("Target.getTargets");
    if (!targets.ok) {
      error_ = "no targets: " + targets.message;
      return;
    }
    std::string target;
    for (const auto& t : targets.result.value("targetInfos", nlohmann::json::array()))
      if (t.value("type", "") == "page") target = t.value("targetId", "");
    attachTo(target, window);
  }
  void attachTo(const std::string& target, const Window& window) {
    target_ = target;
    auto attached = pipe_->call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}});
    if (!attached.ok) {
      error_ = "cannot attach: " + attached.message;
      return;
    }
    session_ = attached.result.value("sessionId", "");
    call("Page.enable");
    call("Runtime.enable");
    call("Emulation.setDeviceMetricsOverride", {{"width", window.width},
                                                {"height", window.height},
                                                {"deviceScaleFactor", window.scale},
                                                {"mobile", window.mobile}});
  }

  std::unique_ptr<ChromiumProcess> process_;  // none for a further tab
  std::shared_ptr<DevToolsPipe> pipe_;        // the browser's, shared by its tabs
  std::string session_, error_, target_;
};
