#include "platform/webshell/ShellCommandDelegate.h"

#include "platform/foundation/RunLoop.h"
#include "platform/webshell/PluginCommand.h"

void ShellCommandDelegate::setWebView(WeakRef<UIWebView> webView) {
  std::lock_guard lock(mutex_);
  webView_ = std::move(webView);
}

Ref<UIWebView> ShellCommandDelegate::webView() const {
  std::lock_guard lock(mutex_);
  return webView_.lock();
}

void ShellCommandDelegate::sendPluginResultcallbackId(const Ref<PluginResult>& result,
                                                      const std::string& callbackId) {
  if (!result || callbackId.empty() || callbackId == PluginCommand::kInvalidCallbackId) return;
  if (result->status() == CommandStatusNoResult) return;
  std::optional<std::uint64_t> document;
  {
    std::lock_guard lock(mutex_);
    if (auto it = documents_.find(callbackId); it != documents_.end()) document = it->second;
  }
  evalJsIn(result->status() == CommandStatusOK ? result->toSuccessCallbackString(callbackId)
                                               : result->toErrorCallbackString(callbackId),
           document);
}

void ShellCommandDelegate::noteCallbackDocument(const std::string& callbackId,
                                                std::uint64_t document) {
  std::lock_guard lock(mutex_);
  auto [it, added] = documents_.insert_or_assign(callbackId, document);
  (void)it;
  if (!added) return;
  noted_.push_back(callbackId);
  if (noted_.size() > kRememberedCalls) {
    documents_.erase(noted_.front());
    noted_.pop_front();
  }
}

void ShellCommandDelegate::evalJs(const std::string& script) {
  evalJsIn(script, std::nullopt);
}

void ShellCommandDelegate::evalJsIn(const std::string& script,
                                    std::optional<std::uint64_t> document) {
  // The web view is used only on the main thread. The weak reference is taken again there, so
  // a view that went away in between is simply not answered.
  WeakRef<UIWebView> target;
  {
    std::lock_guard lock(mutex_);
    target = webView_;
  }
  // Nobody reads a callback's result: waiting for it would hold the main thread, and with it
  // the page's next call, for as long as the page takes to answer.
  auto run = [weak = std::move(target), script, document] {
    auto view = weak.lock();
    if (!view) return;
    if (document)
      view->evaluateJavaScriptInDocument(script, *document);
    else
      view->evaluateJavaScriptWithoutWaiting(script);
  };
  if (RunLoop::main().isMainThread()) {
    run();
  } else {
    RunLoop::main().post(std::move(run));
  }
}
