#pragma once
// The page's UIWebView as the host's sides know it: besides what the app asks of any UIWebView
// (loads, evaluation, the bridge, the delegate's navigation policy and the page's dialogs), what
// the console and the recorder ask: a script's outcome without holding the main thread, the
// page's picture and its state. Each engine has its own; every member is called on the main
// thread.
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/uikit/UIWebView.h"

class EngineWebView : public UIWebView {
 public:
  // What the page made of a script: its value as text, or why there is none (what it threw).
  struct ScriptOutcome {
    bool ok = false;
    std::string value;
    std::string error;
  };
  // Evaluates in the page's top frame without holding the main thread, awaiting a promise the
  // script returns; `done` runs once on the main thread, at the latest when the evaluation
  // bound has passed.
  virtual void evaluateScript(const std::string& script,
                              std::function<void(ScriptOutcome)> done) = 0;
  // The page as a PNG, delivered once on the main thread (none when it could not be taken in
  // time).
  virtual void takeScreenshot(std::function<void(std::optional<std::string> png)> done) = 0;
  // The page as the console's state shows it.
  virtual nlohmann::json pageState() const = 0;
};
