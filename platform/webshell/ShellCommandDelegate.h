#pragma once
// How plugins answer the page: results go to the page's callbacks and scripts run in the page,
// always on the main thread (a call from another thread is posted there). A result goes to the
// document whose call it answers, never to one that replaced it.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/foundation/NSObject.h"
#include "platform/uikit/UIWebView.h"
#include "platform/webshell/PluginResult.h"

class ShellCommandDelegate : public NSObject {
 public:
  ShellCommandDelegate() = default;

  // The web view the answers go to; none until the controller's view has loaded.
  void setWebView(WeakRef<UIWebView> webView);
  Ref<UIWebView> webView() const;

  // Status 1 runs the page's success callback, 0 sends nothing, any other the error callback.
  // Nothing reaches the page for an empty id or "INVALID"; a result for a call of a document
  // that the page has left is dropped with a log line.
  void sendPluginResultcallbackId(const Ref<PluginResult>& result, const std::string& callbackId);
  void evalJs(const std::string& script);
  // The document (UIWebView::documentIdentifier) whose call uses this callback id; the command
  // queue tells it before the call runs. The most recent kRememberedCalls are kept; a result for
  // an id never told goes to the document shown.
  void noteCallbackDocument(const std::string& callbackId, std::uint64_t document);
  static constexpr std::size_t kRememberedCalls = 4096;

 private:
  void evalJsIn(const std::string& script, std::optional<std::uint64_t> document);

  mutable std::mutex mutex_;  // plugins may answer from their own threads
  WeakRef<UIWebView> webView_;
  std::unordered_map<std::string, std::uint64_t> documents_;  // by callback id
  std::deque<std::string> noted_;                             // oldest first
};
