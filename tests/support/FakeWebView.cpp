#include "support/FakeWebView.h"

#include <mutex>

struct FakeWebView::Installation::State {
  mutable std::mutex mutex;
  std::vector<Ref<FakeWebView>> made;
};

FakeWebView::Installation::Installation() : state_(std::make_shared<State>()) {
  // The factory holds the state weakly, so it doesn't keep the recorded views alive; once the
  // state is gone it still makes views but no longer records them.
  std::weak_ptr<State> weak = state_;
  UIWebView::setFactory([weak](CGRect) -> Ref<UIWebView> {
    auto view = std::make_shared<FakeWebView>();
    if (auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      state->made.push_back(view);
    }
    return view;
  });
}

FakeWebView::Installation::~Installation() {
  UIWebView::setFactory(nullptr);
}

std::vector<Ref<FakeWebView>> FakeWebView::Installation::made() const {
  std::lock_guard lock(state_->mutex);
  return state_->made;
}

Ref<FakeWebView> FakeWebView::Installation::last() const {
  std::lock_guard lock(state_->mutex);
  return state_->made.empty() ? nullptr : state_->made.back();
}

void FakeWebView::loadRequest(const NSURLRequest& request) {
  loadRequests_.push_back(std::make_shared<NSURLRequest>(request));
}

std::string FakeWebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
  waited_.push_back(script);
  return answer(script);
}

void FakeWebView::evaluateJavaScriptWithoutWaiting(const std::string& script) {
  answer(script);
}

std::string FakeWebView::answer(const std::string& script) {
  scripts_.push_back(script);
  if (answerer_)
    if (auto answer = answerer_(script)) return *answer;
  for (const auto& [fragment, answer] : answers_)
    if (script.find(fragment) != std::string::npos) return answer;
  return "";
}

void FakeWebView::setScriptMessageHandler(ScriptMessageHandler handler) {
  handler_ = std::move(handler);
}

std::vector<std::string> FakeWebView::scriptsContaining(std::string_view text) const {
  std::vector<std::string> found;
  for (const auto& script : scripts_)
    if (script.find(text) != std::string::npos) found.push_back(script);
  return found;
}

void FakeWebView::answerScriptsContaining(std::string fragment, std::string answer) {
  answers_.emplace_back(std::move(fragment), std::move(answer));
}

bool FakeWebView::simulateNavigation(const NSURLRequest& request, UIWebViewNavigationType type) {
  auto target = delegate();
  return target ? target->webViewshouldStartLoadWithRequestnavigationType(*this, request, type)
                : true;
}

void FakeWebView::simulateStart(Ref<NSURLRequest> request) {
  // An explicit request wins over the last one loaded; with neither, the current request stays.
  if (!request && !loadRequests_.empty()) request = loadRequests_.back();
  if (request) request_ = std::move(request);
  // The number starts at 1, so the first simulated load is document 2. It and the loading flag
  // change before the delegate is told, so a delegate that asks sees the new values.
  ++document_;
  loading_ = true;
  if (auto target = delegate()) target->webViewDidStartLoad(*this);
}

void FakeWebView::simulateFinish() {
  loading_ = false;
  if (auto target = delegate()) target->webViewDidFinishLoad(*this);
}

void FakeWebView::simulateFail(const NSError& error) {
  loading_ = false;
  if (auto target = delegate()) target->webViewdidFailLoadWithError(*this, error);
}

void FakeWebView::simulateLoad(Ref<NSURLRequest> request) {
  simulateStart(std::move(request));
  simulateFinish();
}

bool FakeWebView::sendBridgeMessage(const std::string& message) {
  if (!handler_) return false;
  auto handler = handler_;  // the handler may replace itself
  handler(message);
  return true;
}
