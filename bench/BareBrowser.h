#pragma once
// The browser with no hooks at all, driven by the smallest client of its protocol: the page's
// session, its load events and evaluations; `onBinding` hears the page's binding calls on the
// reader thread. The baseline for what the host adds to a start, a load or a bridge call.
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
#include "host/chromium/ChromiumProcess.h"
#include "host/chromium/DevToolsPipe.h"

namespace bench {

class BareBrowser {
 public:
  using BindingHandler = std::function<void(DevToolsPipe&, const std::string& session)>;
  BareBrowser(const std::filesystem::path& root, const std::string& name,
              BindingHandler onBinding = {})
      : BareBrowser(browserOptions(root, name, false).process, std::move(onBinding)) {}
  explicit BareBrowser(const ChromiumProcess::Options& options, BindingHandler onBinding = {})
      : onBinding_(std::move(onBinding)) {
    BareLaunch bare(options);
    process_ = std::move(bare.process);
    pipe_ = std::move(bare.pipe);
    attachToPages(
        *pipe_,
        [this](const std::string& method, const nlohmann::json& params, const std::string& s) {
          onEvent(method, params, s);
        },
        false);
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return !session_.empty(); });
  }
  ~BareBrowser() {
    pipe_->call("Browser.close");
    process_->waitForExit(std::chrono::seconds(10));
  }
  BareBrowser(const BareBrowser&) = delete;
  BareBrowser& operator=(const BareBrowser&) = delete;

  DevToolsPipe& pipe() { return *pipe_; }
  pid_t pid() const { return process_->pid(); }
  std::string session() {
    std::lock_guard lock(m_);
    return session_;
  }
  // Navigates and waits for the page's load event; false when it never came.
  bool loadURL(const std::string& url, std::chrono::seconds within = std::chrono::seconds(30)) {
    {
      std::lock_guard lock(m_);
      loaded_ = false;
    }
    pipe_->send("Page.enable", nlohmann::json::object(), session());
    pipe_->send("Page.navigate", {{"url", url}}, session());
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, within, [&] { return loaded_; });
  }
  bool loadFile(const std::filesystem::path& file,
                std::chrono::seconds within = std::chrono::seconds(30)) {
    return loadURL("file://" + file.string(), within);
  }
  std::string evaluate(const std::string& expression) {
    auto r = pipe_->call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}},
                         session());
    return r.ok ? r.result["result"].value("value", "") : "";
  }

 private:
  void onEvent(const std::string& method, const nlohmann::json& params, const std::string& s) {
    if (method == "Runtime.bindingCalled") {
      if (onBinding_) onBinding_(*pipe_, s);
      return;
    }
    std::lock_guard lock(m_);
    if (method == "Target.attachedToTarget" && session_.empty() &&
        params["targetInfo"].value("type", "") == "page")
      session_ = params.value("sessionId", "");
    if (method == "Page.loadEventFired" && s == session_) loaded_ = true;
    cv_.notify_all();
  }

  BindingHandler onBinding_;
  std::unique_ptr<ChromiumProcess> process_;
  std::unique_ptr<DevToolsPipe> pipe_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string session_;
  bool loaded_ = false;
};

}  // namespace bench
