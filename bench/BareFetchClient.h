#pragma once
// The floor of the request hook: the smallest client of the same protocol, with no app and no
// cache. It pauses the page's requests with the host's own patterns and hands each, the moment it
// arrives, to a pool of as many loading threads as the host's, which answers it: the same hop
// from the reader thread that the host makes, so what a load costs beyond this is the host's.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench/BrowserSide.h"
#include "host/chromium/ChromiumBrowser.h"
#include "host/chromium/ChromiumProcess.h"
#include "host/chromium/DevToolsPipe.h"
#include "host/chromium/RequestInterceptor.h"
#include "platform/foundation/NSOperationQueue.h"

namespace bench {

class BareFetchClient {
 public:
  // Answers one paused request (reader thread); `send` it on the pipe in the page's session.
  using Answer = std::function<void(DevToolsPipe& pipe, const nlohmann::json& params,
                                    const std::string& session)>;

  // Every paused request goes on at once.
  static void continueAll(DevToolsPipe& pipe, const nlohmann::json& params,
                          const std::string& session) {
    pipe.send("Fetch.continueRequest", {{"requestId", params.value("requestId", "")}}, session);
  }

  BareFetchClient(const std::filesystem::path& root, const std::string& name, Answer answer)
      : answer_(std::move(answer)) {
    BareLaunch bare(browserOptions(root, name, false).process);
    process_ = std::move(bare.process);
    pipe_ = std::move(bare.pipe);
    attachToPages(
        *pipe_,
        [this](const std::string& method, const nlohmann::json& params, const std::string& s) {
          onEvent(method, params, s);
        },
        true);
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !session_.empty(); });
  }
  ~BareFetchClient() {
    pipe_->call("Browser.close");
    process_->waitForExit(std::chrono::seconds(10));
    // The browser has gone, so nothing more arrives: the pool's last answers, then the reader.
    pool_->waitUntilAllOperationsAreFinished();
    pipe_.reset();
  }

  // The page's own figure (window.elapsed), in ms, asked as seldom as BrowserSide asks it.
  double load(const std::string& url, const std::string& query) {
    pipe_->send("Page.navigate", {{"url", url + query}}, session_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string done = "String(location.search == '" + query + "' && window.elapsed > 0)";
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (evaluate(done) == "true") break;
    }
    return std::strtod(evaluate("String(window.elapsed)").c_str(), nullptr);
  }

 private:
  std::string evaluate(const std::string& expression) {
    auto r = pipe_->call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}},
                         session_);
    return r.ok ? r.result["result"].value("value", "") : "";
  }

  void onEvent(const std::string& method, const nlohmann::json& params, const std::string& s) {
    if (method == "Fetch.requestPaused") {
      pool_->addOperationWithBlock([this, params, s] {
        try {
          // A document paused again with its response goes on, as the host lets it.
          if (params.contains("responseStatusCode") || params.contains("responseErrorReason"))
            continueAll(*pipe_, params, s);
          else
            answer_(*pipe_, params, s);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "bare client: answering failed: %s\n", e.what());
        }
      });
      return;
    }
    if (method != "Target.attachedToTarget") return;
    const std::string child = params.value("sessionId", "");
    if (params["targetInfo"].value("type", "") != "page" || !session_.empty()) {
      pipe_->send("Runtime.runIfWaitingForDebugger", nlohmann::json::object(), child);
      return;
    }
    // The same two patterns as the host's hook.
    pipe_->send(
        "Fetch.enable",
        {{"patterns", nlohmann::json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}},
                                             {{"urlPattern", "*"},
                                              {"resourceType", "Document"},
                                              {"requestStage", "Response"}}})}},
        child);
    // The same phone screen as the host's, so that both render the same page alike.
    const ChromiumBrowser::Screen screen;
    pipe_->send("Emulation.setDeviceMetricsOverride",
                {{"width", static_cast<int>(screen.width)},
                 {"height", static_cast<int>(screen.height)},
                 {"deviceScaleFactor", screen.scale},
                 {"mobile", true},
                 {"screenWidth", static_cast<int>(screen.width)},
                 {"screenHeight", static_cast<int>(screen.height)},
                 {"screenOrientation",
                  {{"type", screen.orientationType}, {"angle", screen.orientationAngle}}}},
                child);
    pipe_->send("Emulation.setTouchEmulationEnabled", {{"enabled", true}, {"maxTouchPoints", 5}},
                child);
    pipe_->send("Runtime.runIfWaitingForDebugger", nlohmann::json::object(), child);
    std::lock_guard lock(m_);
    session_ = child;
    cv_.notify_all();
  }

  Answer answer_;
  std::unique_ptr<ChromiumProcess> process_;
  std::unique_ptr<DevToolsPipe> pipe_;
  std::shared_ptr<NSOperationQueue> pool_ =
      std::make_shared<NSOperationQueue>(RequestInterceptor::Options{}.loadingThreads);
  std::mutex m_;
  std::condition_variable cv_;
  std::string session_;  // written once on the reader thread before the constructor returns
};

}  // namespace bench
