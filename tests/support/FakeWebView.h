#pragma once
// A scriptable web view for tests: it records the scripts evaluated in it (in order) and the
// requests it was asked to load, answers scripts from a table or a callback, plays load start,
// finish and failure to its delegate, and sends bridge messages as the page would.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uikit/UIWebView.h"

class FakeWebView : public UIWebView {
 public:
  // Answers a script, or none to fall through to the table (and then "").
  using ScriptAnswerer = std::function<std::optional<std::string>(const std::string& script)>;

  // While it lives, UIWebView::make makes FakeWebViews; it keeps each one it made.
  class Installation {
   public:
    Installation();
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;
    std::vector<Ref<FakeWebView>> made() const;
    Ref<FakeWebView> last() const;

   private:
    struct State;
    std::shared_ptr<State> state_;
  };

  // --- UIWebView ---
  void loadRequest(const NSURLRequest& request) override;
  std::string stringByEvaluatingJavaScriptFromString(const std::string& script) override;
  void evaluateJavaScriptWithoutWaiting(const std::string& script) override;
  Ref<NSURLRequest> request() const override { return request_; }
  bool isLoading() const override { return loading_; }
  void setScriptMessageHandler(ScriptMessageHandler handler) override;
  // Each load the fake starts is a new document.
  std::uint64_t documentIdentifier() const override { return document_; }

  // --- The test's side ---
  const std::vector<std::string>& scripts() const { return scripts_; }
  std::vector<std::string> scriptsContaining(std::string_view text) const;
  // Those of them whose caller waited for the answer (a real page may never give it).
  const std::vector<std::string>& waitedScripts() const { return waited_; }
  void clearScripts() {
    scripts_.clear();
    waited_.clear();
  }
  // Scripts that contain `fragment` answer `answer` (the first matching row wins).
  void answerScriptsContaining(std::string fragment, std::string answer);
  void setScriptAnswerer(ScriptAnswerer answerer) { answerer_ = std::move(answerer); }
  // Requests given to loadRequest, in order.
  const std::vector<Ref<NSURLRequest>>& loadRequests() const { return loadRequests_; }

  // Asks the delegate whether the page may navigate there (true without a delegate).
  bool simulateNavigation(const NSURLRequest& request,
                          UIWebViewNavigationType type = UIWebViewNavigationType::LinkClicked);
  // A load starts (of `request`, or of the last loadRequest when none), then finishes or fails.
  void simulateStart(Ref<NSURLRequest> request = nullptr);
  void simulateFinish();
  void simulateFail(const NSError& error);
  // Start then finish.
  void simulateLoad(Ref<NSURLRequest> request = nullptr);
  // The page sends a bridge message; false when no handler is set.
  bool sendBridgeMessage(const std::string& message);
  bool hasScriptMessageHandler() const { return static_cast<bool>(handler_); }

 private:
  std::string answer(const std::string& script);
  std::vector<std::string> scripts_, waited_;
  std::vector<std::pair<std::string, std::string>> answers_;
  ScriptAnswerer answerer_;
  std::vector<Ref<NSURLRequest>> loadRequests_;
  Ref<NSURLRequest> request_;
  bool loading_ = false;
  std::uint64_t document_ = 1;
  ScriptMessageHandler handler_;
};
