#pragma once
// The host's UIWebView: the page of a running ChromiumBrowser. Browser events are carried to the
// main run loop, where the delegate hears them; every member is called on the main thread.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/chromium/ChromiumBrowser.h"
#include "host/web/EngineWebView.h"

class PageScriptBatch;

class ChromiumWebView : public EngineWebView {
  struct Token {};  // only make() builds one: a view without its listener would hear nothing

 public:
  // The view listening to the browser's page.
  static Ref<ChromiumWebView> make(std::shared_ptr<ChromiumBrowser> browser, CGRect frame);
  ChromiumWebView(Token, std::shared_ptr<ChromiumBrowser> browser);
  ~ChromiumWebView() override;

  void loadRequest(const NSURLRequest& request) override;
  std::string stringByEvaluatingJavaScriptFromString(const std::string& script) override;
  void evaluateJavaScriptWithoutWaiting(const std::string& script) override;
  Ref<NSURLRequest> request() const override { return request_; }
  bool isLoading() const override { return loading_; }
  void setScriptMessageHandler(ScriptMessageHandler handler) override;
  std::uint64_t documentIdentifier() const override { return browser_->documentGeneration(); }
  void evaluateJavaScriptInDocument(const std::string& script, std::uint64_t document) override;
  std::string documentOrigin() const override;
  void setBackgroundColor(Ref<UIColor> color) override;

  void evaluateScript(const std::string& script, std::function<void(ScriptOutcome)> done) override;
  // None when the picture could not be taken within the screenshot bound.
  void takeScreenshot(std::function<void(std::optional<std::string> png)> done) override;
  // How long a script evaluation may wait for the page.
  void setEvaluationBound(std::chrono::milliseconds bound) { evaluationBound_ = bound; }
  const std::shared_ptr<ChromiumBrowser>& browser() const { return browser_; }
  // The page's renderer crashed or stopped answering (RendererWatch's `why`): logged, told to the
  // delegate as a failed load, and replaced by loading the start page (the first page
  // loadRequest was given) in a new one. Until the browser commits another document, nothing is
  // sent to the page: a waiting evaluation answers "" at once, the others are dropped.
  void rendererGone(const std::string& why);
  // The browser itself ended (main thread): the page went with it, and the delegate hears it
  // as a failed load, unless its renderer was already known gone (one incident, told once).
  void browserGone();
  // A new browser is up in place of the one that ended: the start page is loaded in it.
  void browserRestarted();
  // The start page is loaded again, the delegate asked as for any load, without a failure of its
  // own: the reload after an incident was lost (RendererWatch's reloadAgain).
  void reloadStartPage();
  // The document shown is that of a renderer (or a browser) known to have crashed or hung.
  bool rendererKnownGone() const;
  static constexpr const char* kGoneRendererLog =
      "A script for the page was not run: its renderer has gone";
  // How many times the page was reloaded in a new renderer.
  std::uint64_t rendererRestarts() const { return rendererRestarts_; }
  nlohmann::json pageState() const override;
  // The title of a page's dialog: none for the app's own pages, else the page's origin. A page
  // whose address has no origin (about:blank, srcdoc, data:) is named by its top page's origin,
  // the app's included, so that it is never shown as the app's own.
  static std::string dialogTitle(const std::string& pageURL, const std::string& topURL);

 private:
  class Events;
  void decide(const nlohmann::json& request, bool isRedirect, std::function<void(bool)> decide);
  void committed(const std::string& url, bool withinDocument);
  void finished();
  void failed(const std::string& url, const std::string& errorText);
  // The page that was showing is gone with `what`: scripts for it are dropped, its dialogs go,
  // and the delegate hears a failed load.
  void lost(const std::string& what);

  std::shared_ptr<ChromiumBrowser> browser_;
  std::shared_ptr<Events> events_;
  // The scripts sent without waiting, a loop turn's at a time (see PageScriptBatch).
  std::shared_ptr<PageScriptBatch> scripts_;
  Ref<NSURLRequest> request_;
  bool loading_ = false;
  std::optional<std::string> approvedURL_;  // asked already by loadRequest
  ScriptMessageHandler handler_;
  std::chrono::milliseconds evaluationBound_{std::chrono::seconds(5)};
  std::chrono::milliseconds screenshotBound_{std::chrono::seconds(10)};
  Ref<NSURLRequest> startRequest_;
  std::uint64_t rendererRestarts_ = 0;
  std::uint64_t browserRestarts_ = 0;
  // The document whose renderer was reported gone, if any: the browser's next commit (the new
  // renderer's) leaves it behind.
  std::optional<std::uint64_t> goneDocument_;
};
