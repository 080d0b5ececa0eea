#pragma once
// The web view the app talks to. The host implements it with Chromium; tests use a scriptable
// fake. Every member is called on the main thread; events reach the delegate there too.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURLRequest.h"
#include "platform/uikit/CGGeometry.h"
#include "platform/uikit/UIColor.h"

class UIWebView;

enum class UIWebViewNavigationType {
  LinkClicked = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = 5,
};

// What the view tells its delegate, on the main thread. A load goes: asked (top-level
// navigations only, each redirect hop asked again), then started once, then exactly one of
// finished or failed. A redirect is asked about but does not start the load again; a navigation
// within the document (a fragment, history.pushState) is neither asked nor started.
class UIWebViewDelegate {
 public:
  virtual ~UIWebViewDelegate() = default;
  // Before each top-level navigation: loadRequest's own (asked once, then not again when the
  // browser takes it up), a link, a form (FormSubmitted for a POST), a script's, and every
  // redirect hop. false stops that navigation; the page shown stays.
  virtual bool webViewshouldStartLoadWithRequestnavigationType(UIWebView&, const NSURLRequest&,
                                                               UIWebViewNavigationType) {
    return true;
  }
  // Once per allowed navigation, after the first answer true; not again for its redirects.
  virtual void webViewDidStartLoad(UIWebView&) {}
  // Once, when the top document and what it loads have finished (the page's load event).
  virtual void webViewDidFinishLoad(UIWebView&) {}
  // Once per failed load, instead of finishing. The failure has two sources: the document's
  // request failed before a response (the old page stays), or the browser committed its error
  // page for the URL. The code is an NSURLError.h code (NSURLErrorUnknown when none fits) and the
  // description the browser's error text.
  virtual void webViewdidFailLoadWithError(UIWebView&, const NSError&) {}
};

class UIWebView : public NSObject {
 public:
  // A page-to-native bridge message: the text that the page's bridge sent.
  using ScriptMessageHandler = std::function<void(const std::string& message)>;
  using Factory = std::function<Ref<UIWebView>(CGRect frame)>;

  // The factory the web shell makes its web view with (the host's Chromium, or a test fake).
  static void setFactory(Factory factory);
  static Ref<UIWebView> make(CGRect frame);

  virtual void loadRequest(const NSURLRequest& request) = 0;
  // Runs the script in the page's top frame and answers its result as text ("" when none).
  virtual std::string stringByEvaluatingJavaScriptFromString(const std::string& script) = 0;
  // Runs the script in the page's top frame without waiting for it, after any script sent
  // before it; for answers to the page, whose result nobody reads.
  virtual void evaluateJavaScriptWithoutWaiting(const std::string& script) {
    stringByEvaluatingJavaScriptFromString(script);
  }
  // Names the document the page shows now; another value once its top frame holds another
  // document. A bridge message is handled while the page still shows the document that sent it.
  virtual std::uint64_t documentIdentifier() const { return 0; }
  // Runs the script like evaluateJavaScriptWithoutWaiting, but only in `document`: when the page
  // has moved on, the script is dropped with kDroppedAnswerLog. For answers to a page's calls.
  virtual void evaluateJavaScriptInDocument(const std::string& script, std::uint64_t document);
  // The origin of the document shown now, as its script context has it; empty when unknown.
  // Here the origin of request(); a real engine knows better.
  virtual std::string documentOrigin() const;
  // Runs the script only when the document shown now may call native code (the app's origin or
  // one the bundle allows), and only in that document; false when it is not run.
  bool evaluateJavaScriptInBridgeDocument(const std::string& script);
  static constexpr const char* kDroppedAnswerLog =
      "Dropped an answer for a page that has navigated away";
  // The request of the page the view holds (the one loading or loaded); none before any load.
  virtual Ref<NSURLRequest> request() const = 0;
  virtual bool isLoading() const = 0;
  // The bridge: messages from the app's own page in the top frame only.
  virtual void setScriptMessageHandler(ScriptMessageHandler handler) = 0;

  void setDelegate(std::weak_ptr<UIWebViewDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<UIWebViewDelegate> delegate() const { return delegate_.lock(); }
  virtual void setBackgroundColor(Ref<UIColor> color) { background_ = std::move(color); }
  Ref<UIColor> backgroundColor() const { return background_; }
  CGRect frame() const { return frame_; }
  void setFrame(CGRect frame) { frame_ = frame; }

 private:
  std::weak_ptr<UIWebViewDelegate> delegate_;
  Ref<UIColor> background_;
  CGRect frame_{};
};
