#pragma once
// Chromium as the host's web view engine: a ChromiumBrowser and what is built on it (its web
// view, input, load and renderer watches, supervisor, screencast, DevTools relay), behind the
// engine's interface. It also relays the DevTools protocol (DevToolsCapable).
#include <memory>
#include <mutex>

#include "host/chromium/ChromiumBrowser.h"
#include "host/web/DevToolsCapable.h"
#include "host/web/WebEngine.h"
#include "host/web/WebEngineOptions.h"
#include "platform/foundation/Result.h"

class ChromiumWebView;
class RelayedFrontEnds;

class ChromiumEngine : public WebEngine,
                       public DevToolsCapable,
                       public std::enable_shared_from_this<ChromiumEngine> {
  struct Token {};

 public:
  // The browser's start for these options.
  static ChromiumBrowser::Options browserOptions(const WebEngineOptions& options);
  // Starts the browser; else the one-line reason it failed.
  static Result<std::shared_ptr<ChromiumEngine>> start(const WebEngineOptions& options);
  // The engine over a browser that runs already.
  static std::shared_ptr<ChromiumEngine> over(std::shared_ptr<ChromiumBrowser> browser);
  ChromiumEngine(Token, std::shared_ptr<ChromiumBrowser> browser);
  ~ChromiumEngine() override;

  const std::shared_ptr<ChromiumBrowser>& browser() const { return browser_; }

  bool isRunning() const override { return browser_->isRunning(); }
  pid_t pid() const override { return browser_->pid(); }
  void close() override { browser_->close(); }
  Ref<EngineWebView> makeView(CGRect frame) override;
  void reload() override;
  void clearCache(Done done) override;
  std::unique_ptr<Watch> watchLoads(std::function<void(const std::string& url)> loaded) override;
  std::unique_ptr<Watch> supervise(Supervision supervision) override;
  PageScreen screen() const override { return browser_->screen(); }
  void setScreen(const PageScreen& screen, Done applied) override;
  void tap(double x, double y, Done done) override;
  void drag(double x1, double y1, double x2, double y2, std::chrono::milliseconds duration,
            Done done) override;
  void scroll(double dx, double dy, double x, double y, Done done) override;
  void type(const std::string& text, Done done) override;
  void key(std::string_view name, Done done) override;
  void setFrameListener(std::function<void(const Frame& frame)> onFrame) override;
  void startFrames(const FrameOptions& options) override;
  void stopFrames() override;
  std::shared_ptr<DevToolsCapable> devTools() override { return shared_from_this(); }

  std::unique_ptr<FrontEnd> openFrontEnd(std::function<void(std::string)> toFrontEnd,
                                         std::function<void(std::string)> ended) override;

 private:
  std::shared_ptr<ChromiumBrowser> browser_;
  // The view the app made, for the incidents that reach it (main thread, through the loop).
  std::shared_ptr<std::weak_ptr<ChromiumWebView>> shownView_;
  // The frames asked for, started again on a new browser after a restart.
  struct Frames;
  std::shared_ptr<Frames> frames_;
  // The DevTools front ends, whose sessions end with the browser they are on.
  std::shared_ptr<RelayedFrontEnds> frontEnds_;
};
