#pragma once
// The app's only view controller: the page full-screen in the web view, with three additions at
// the web view's load events. Everything else is the web shell's.
#include "platform/webshell/ShellViewController.h"

class MainViewController : public ShellViewController {
 public:
  MainViewController();

  void didReceiveMemoryWarning() override;
  void viewWillAppear(bool animated) override;
  void viewDidLoad() override;
  void viewDidUnload() override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;
  void webViewDidFinishLoad(UIWebView& webView) override;
  void webViewDidStartLoad(UIWebView& webView) override;
  void webViewdidFailLoadWithError(UIWebView& webView, const NSError& error) override;
  bool webViewshouldStartLoadWithRequestnavigationType(UIWebView& webView,
                                                       const NSURLRequest& request,
                                                       UIWebViewNavigationType type) override;
};
