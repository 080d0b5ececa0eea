#pragma once
// How plugins answer the page: results go to the page's callbacks and scripts run in the page,
// always on the main thread (a call from another thread is posted there).
#include <mutex>
#include <string>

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
  // Nothing reaches the page for an empty id or "INVALID".
  void sendPluginResultcallbackId(const Ref<PluginResult>& result, const std::string& callbackId);
  void evalJs(const std::string& script);

 private:
  mutable std::mutex mutex_;  // plugins may answer from their own threads
  WeakRef<UIWebView> webView_;
};
