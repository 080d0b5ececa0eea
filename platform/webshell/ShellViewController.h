#pragma once
// The controller that hosts the page: it makes the web view when its view loads, loads the start
// page, carries the page's bridge messages to the plugins (made once each, by the plugin
// configuration) and their answers back, shows the splash screen until the first page has
// loaded, and answers rotation and navigation questions. Everything runs on the main thread.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWebView.h"
#include "platform/webshell/PluginConfiguration.h"
#include "platform/webshell/ShellCommandDelegate.h"
#include "platform/webshell/ShellCommandQueue.h"
#include "platform/webshell/ShellPlugin.h"

class ShellViewController : public UIViewController, public UIWebViewDelegate {
 public:
  ShellViewController();
  ~ShellViewController() override;
  ShellViewController(const ShellViewController&) = delete;
  ShellViewController& operator=(const ShellViewController&) = delete;

  // "index.html" unless set. A name without "://" is a file of the web content folder.
  const std::string& startPage() const { return startPage_; }
  void setStartPage(std::string page) { startPage_ = std::move(page); }
  // The address the start page loads from.
  Ref<NSURL> startPageURL() const;

  bool showSplashScreen() const { return showSplashScreen_; }
  void setShowSplashScreen(bool show) { showSplashScreen_ = show; }
  // Whether the splash goes when the first page has loaded (on), or waits for hideSplashScreen().
  bool autoHideSplashScreen() const { return autoHideSplashScreen_; }
  void setAutoHideSplashScreen(bool autoHide) { autoHideSplashScreen_ = autoHide; }
  void hideSplashScreen();

  // None until the view has loaded.
  const Ref<UIWebView>& webView() const { return webView_; }
  const Ref<ShellCommandDelegate>& commandDelegate() const { return commandDelegate_; }
  Ref<ShellCommandQueue> commandQueue();

  // Service name -> plugin class; the bundle's "Plugins" setting unless one is set here.
  void setPluginConfiguration(const nlohmann::json& plugins);
  const PluginConfiguration& pluginConfiguration();
  // The plugin that serves the service, made on first use; none for an unknown service or class.
  Ref<ShellPlugin> getCommandInstance(const std::string& service);

  void viewDidLoad() override;
  // Asks the page (shell.shouldRotateToOrientation(degrees)) and, without an answer from it,
  // follows the bundle's UISupportedInterfaceOrientations (portrait only when none).
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  void webViewDidStartLoad(UIWebView& webView) override;
  void webViewDidFinishLoad(UIWebView& webView) override;
  void webViewdidFailLoadWithError(UIWebView& webView, const NSError& error) override;
  // Allows http(s) (the app's own origin included), file:, about: and data:; refuses the rest.
  bool webViewshouldStartLoadWithRequestnavigationType(UIWebView& webView,
                                                       const NSURLRequest& request,
                                                       UIWebViewNavigationType type) override;

 private:
  Ref<ShellPlugin> makePlugin(const std::string& className);
  void openURLReceived(const Ref<NSObject>& object);
  void deliverPendingOpenURL();
  std::vector<UIInterfaceOrientation> supportedOrientations() const;

  std::string startPage_ = "index.html";
  bool showSplashScreen_ = false;
  bool autoHideSplashScreen_ = true;
  bool splashShown_ = false;
  bool pageLoaded_ = false;  // a page has finished loading and no other has started since
  std::optional<std::string> pendingOpenURL_;
  Ref<UIWebView> webView_;
  Ref<ShellCommandDelegate> commandDelegate_;
  Ref<ShellCommandQueue> commandQueue_;
  std::optional<PluginConfiguration> configuration_;
  std::map<std::string, Ref<ShellPlugin>> plugins_;  // by class name: one object per class
};
