#include "Classes/MainViewController.h"

#include "platform/foundation/NSLog.h"
#include "platform/uikit/UIColor.h"

MainViewController::MainViewController() : ShellViewController() {}

void MainViewController::didReceiveMemoryWarning() {
  ShellViewController::didReceiveMemoryWarning();
}

void MainViewController::viewWillAppear(bool animated) {
  ShellViewController::viewWillAppear(animated);
}

void MainViewController::viewDidLoad() {
  ShellViewController::viewDidLoad();
}

void MainViewController::viewDidUnload() {
  ShellViewController::viewDidUnload();
}

bool MainViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  return ShellViewController::shouldAutorotateToInterfaceOrientation(orientation);
}

void MainViewController::webViewDidFinishLoad(UIWebView& webView) {
  // Pages may leave the view transparent while they load; once loaded it is white again.
  webView.setBackgroundColor(UIColor::whiteColor());
  ShellViewController::webViewDidFinishLoad(webView);
}

void MainViewController::webViewDidStartLoad(UIWebView& webView) {
  // The address is the controller's own view's request, which is the one that is loading.
  auto view = this->webView();
  auto request = view ? view->request() : nullptr;
  Ref<NSURL> url = request ? request->URL() : nullptr;
  bool loading = view && view->isLoading();
  NSLog("didFinish: %@; stillLoading:%@", url, loading ? "YES" : "NO");
  ShellViewController::webViewDidStartLoad(webView);
}

void MainViewController::webViewdidFailLoadWithError(UIWebView& webView, const NSError& error) {
  // Every failure reaches the page, a cancelled load included: the page decides what to show.
  // Its answer is not read, so nothing waits for it: the page that failed may be one whose
  // renderer has crashed or hangs.
  if (auto view = this->webView()) view->evaluateJavaScriptWithoutWaiting("loadError();");
  ShellViewController::webViewdidFailLoadWithError(webView, error);
}

bool MainViewController::webViewshouldStartLoadWithRequestnavigationType(
    UIWebView& webView, const NSURLRequest& request, UIWebViewNavigationType type) {
  return ShellViewController::webViewshouldStartLoadWithRequestnavigationType(webView, request,
                                                                              type);
}
