#pragma once
// The operating system around the app, in one of two forms: the simulated phone (the console and
// the panel, for the people who build the web app and for tests) and the desktop session (the
// app's own window and the desktop's services). The app sees neither: it calls UIApplication and
// the platform's services, and each side turns what the app shows into something a person sees
// (the presenter) and what happens outside into the OS's events (UIApplication's `device*`
// members, called on the main thread).
//
// The host makes one side from its options, lets it shape the web view engine before the engine
// starts, starts it once the engine runs and before the app launches, stops it after the app's
// main loop has returned and before the engine closes, and tells it once the engine has closed.
// A side knows the engine only as a WebEngine, whichever it is.
#include <memory>
#include <string>

#include "host/web/EngineWebView.h"
#include "host/web/WebEngine.h"
#include "host/web/WebEngineOptions.h"
#include "platform/uikit/Presenter.h"

class OperatingSystemSide {
 public:
  virtual ~OperatingSystemSide() = default;

  // What the app shows a person goes here (Presenting's presenter), from the first call on.
  virtual std::shared_ptr<Presenter> presenter() = 0;
  // The engine's start: headless or a window of some kind, its size, the screen it emulates.
  virtual void configureEngine(WebEngineOptions& options) = 0;
  // Main thread, the engine running and the app not yet launched. An empty answer is success;
  // otherwise the one-line reason the host cannot start (it exits non-zero with it).
  virtual std::string start(const std::shared_ptr<WebEngine>& engine) = 0;
  // The app made the view that shows the page (main thread, during the launch).
  virtual void webViewShown(const std::shared_ptr<EngineWebView>& view) = 0;
  // Main thread, after UIApplicationMain returned with `status`; the engine is still up.
  virtual void stop(int status) = 0;
  // Main thread, once the engine has closed and before the app's shared objects go (the run
  // loop, the presenter, the application): the side's last words, and whatever of it observes
  // the application.
  virtual void browserClosed(int /*status*/) {}
};
