#include "host/chromium/ChromiumWebView.h"

#include <openssl/evp.h>

#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "host/AnswerWithin.h"
#include "host/web/BridgeInbox.h"
#include "host/web/PageScriptBatch.h"
#include "platform/foundation/AppOrigin.h"
#include "platform/foundation/JSONBytes.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURLError.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/Presenter.h"

namespace {

Ref<NSURLRequest> makeRequest(const std::string& url, const std::string& method) {
  auto nsurl = NSURL::URLWithString(url);
  if (!nsurl) return nullptr;
  return std::make_shared<NSURLRequest>(nsurl, method.empty() ? "GET" : method);
}

std::optional<std::string> decodeBase64(const std::string& text) {
  std::string out(3 * (text.size() / 4) + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);
  // The block decoder counts padding as zero bytes.
  if (!text.empty() && text.back() == '=') --size;
  if (text.size() > 1 && text[text.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

// What a script's value reads as text: strings as they are, numbers and booleans as written,
// anything else as nothing.
std::string textOf(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  if (value.is_number()) {
    double d = value.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15)
      return std::to_string(static_cast<long long>(d));
    return ns::describe(d);
  }
  return "";
}

// The message of what a script threw (or its promise rejected with), without the stack.
std::string thrownMessage(const nlohmann::json& details) {
  auto exception = details.find("exception");
  if (exception != details.end() && exception->is_object()) {
    auto description = exception->find("description");
    if (description != exception->end() && description->is_string()) {
      std::string text = description->get<std::string>();
      return text.substr(0, text.find("\n    at "));
    }
    auto value = exception->find("value");
    if (value != exception->end() && value->is_string()) return value->get<std::string>();
    if (value != exception->end() && !value->is_null()) return ns::displayJSON(*value);
  }
  auto text = details.find("text");
  return text != details.end() && text->is_string() ? text->get<std::string>() : "exception";
}

}  // namespace

// Carries browser events from the reader thread to the main run loop; it holds the view weakly,
// so events that arrive after the view is gone are dropped.
class ChromiumWebView::Events : public ChromiumBrowser::Listener,
                                public std::enable_shared_from_this<ChromiumWebView::Events> {
 public:
  explicit Events(std::weak_ptr<ChromiumWebView> view)
      : view_(view),
        inbox_(BridgeInbox::make(
            [view](const std::string& payload, std::uint64_t document) {
              auto v = view.lock();
              // A message of a document that has gone since is dropped with that document.
              if (!v || v->browser_->documentGeneration() != document || !v->handler_) return;
              auto handler = v->handler_;
              handler(payload);
            },
            BridgeInbox::Limits{})) {}

  void navigationRequested(const nlohmann::json& request, bool isRedirect,
                           std::function<void(bool)> decide) override {
    {
      std::lock_guard lock(mutex_);
      pending_.push_back({request, isRedirect, std::move(decide)});
    }
    auto self = weak_from_this();
    RunLoop::main().post([self] {
      if (auto s = self.lock()) s->runDecisions();
    });
  }
  // Asks the delegate about the navigations that wait (main thread). Also run while the main
  // thread waits for a script: the page may be waiting for exactly this decision.
  void runDecisions() {
    while (true) {
      Pending next;
      {
        std::lock_guard lock(mutex_);
        if (pending_.empty()) return;
        next = std::move(pending_.front());
        pending_.pop_front();
      }
      if (auto v = view_.lock())
        v->decide(next.request, next.isRedirect, next.decide);
      else
        next.decide(true);
    }
  }
  // The page may send far more than the main thread takes at once: the inbox hands the calls
  // over in slices, with the loop's other work between them.
  void bridgeMessage(std::string payload, std::uint64_t document) override {
    inbox_->push(std::move(payload), document);
  }
  void documentCommitted(const std::string& url, bool withinDocument) override {
    post([url, withinDocument](ChromiumWebView& v) { v.committed(url, withinDocument); });
  }
  void loadFinished() override {
    post([](ChromiumWebView& v) { v.finished(); });
  }
  void loadFailed(const std::string& url, const std::string& errorText) override {
    post([url, errorText](ChromiumWebView& v) { v.failed(url, errorText); });
  }
  void dialogOpened(const nlohmann::json& dialog, const std::string& key,
                    DialogAnswer answer) override {
    auto self = weak_from_this();
    RunLoop::main().post([self, dialog, key, answer] {
      if (auto s = self.lock())
        s->showDialog(dialog, key, answer);
      else
        answer(true, dialog.value("defaultPrompt", std::string()));
    });
  }
  // Main thread: the dialogs of a renderer that has gone will never be answered by the page.
  void dismissDialogs() {
    auto shown = std::exchange(dialogs_, {});
    for (const auto& [key, id] : shown)
      if (Presenting::isWaiting(id)) Presenting::dismiss(id);
  }
  void dialogClosed(const std::string& key) override {
    auto self = weak_from_this();
    RunLoop::main().post([self, key] {
      auto s = self.lock();
      if (!s) return;
      auto it = s->dialogs_.find(key);
      if (it == s->dialogs_.end()) return;
      std::uint64_t id = it->second;
      s->dialogs_.erase(it);
      if (Presenting::isWaiting(id)) Presenting::dismiss(id);
    });
  }

 private:
  void post(std::function<void(ChromiumWebView&)> task) {
    auto view = view_;
    RunLoop::main().post([view, task = std::move(task)] {
      if (auto v = view.lock()) task(*v);
    });
  }
  struct Pending {
    nlohmann::json request;
    bool isRedirect = false;
    std::function<void(bool)> decide;
  };
  // Main thread: the page's dialog as an alert; its buttons answer the page.
  void showDialog(const nlohmann::json& dialog, const std::string& key, DialogAnswer answer) {
    const std::string type = dialog.value("type", std::string("alert"));
    const std::string defaultText = dialog.value("defaultPrompt", std::string());
    auto view = view_.lock();
    auto top = view && view->request() && view->request()->URL()
                   ? view->request()->URL()->absoluteString()
                   : std::string();
    nlohmann::json fields = {{"title", dialogTitle(dialog.value("url", std::string()), top)},
                             {"message", dialog.value("message", std::string())},
                             {"buttons", type == "alert" ? nlohmann::json::array({"确定"})
                                                         : nlohmann::json::array({"取消", "确定"})},
                             {"cancelButtonIndex", 0}};
    if (type == "prompt") fields["defaultText"] = defaultText;
    auto self = weak_from_this();
    dialogs_[key] =
        Presenting::present("alert", std::move(fields),
                            [self, key, type, defaultText, answer](const nlohmann::json& a) {
                              if (auto s = self.lock()) s->dialogs_.erase(key);
                              // An alert has one way out; the others accept with their second
                              // button.
                              const bool accept = type == "alert" || a.value("button", 0L) == 1;
                              // A prompt accepted without typing keeps the text it offered.
                              const std::string typed = a.value("text", defaultText);
                              answer(accept, accept && type == "prompt" ? typed : std::string());
                            });
  }
  std::weak_ptr<ChromiumWebView> view_;
  const std::shared_ptr<BridgeInbox> inbox_;
  std::mutex mutex_;
  std::deque<Pending> pending_;
  std::map<std::string, std::uint64_t> dialogs_;  // main thread: the alert shown per target
};

namespace {
std::string originOfText(const std::string& url) {
  auto parsed = NSURL::URLWithString(url);
  return parsed ? AppOrigin::originOf(*parsed) : std::string();
}
}  // namespace

std::string ChromiumWebView::dialogTitle(const std::string& pageURL, const std::string& topURL) {
  std::string origin = originOfText(pageURL);
  if (!origin.empty()) return origin == ChromiumBrowser::kAppOrigin ? "" : origin;
  origin = originOfText(topURL);
  return origin.empty() ? ns::abbreviated(pageURL.empty() ? "about:blank" : pageURL, 100) : origin;
}

ChromiumWebView::ChromiumWebView(Token, std::shared_ptr<ChromiumBrowser> browser)
    : browser_(std::move(browser)) {}

ChromiumWebView::~ChromiumWebView() = default;

Ref<ChromiumWebView> ChromiumWebView::make(std::shared_ptr<ChromiumBrowser> browser, CGRect frame) {
  auto view = std::make_shared<ChromiumWebView>(Token{}, std::move(browser));
  view->setFrame(frame);
  view->events_ = std::make_shared<Events>(view);
  view->scripts_ = PageScriptBatch::make(
      [browser = std::weak_ptr<ChromiumBrowser>(view->browser_)](const std::string& expression,
                                                                 std::uint64_t document) {
        if (auto b = browser.lock()) b->evaluateInDocument(expression, document);
      },
      PageScriptBatch::kMaxBatchBytes);
  view->browser_->setListener(view->events_);
  return view;
}

void ChromiumWebView::setScriptMessageHandler(ScriptMessageHandler handler) {
  MAIN_THREAD_ONLY();
  handler_ = std::move(handler);
}

void ChromiumWebView::loadRequest(const NSURLRequest& request) {
  MAIN_THREAD_ONLY();
  if (!request.URL()) return;
  auto d = delegate();
  if (d && !d->webViewshouldStartLoadWithRequestnavigationType(*this, request,
                                                               UIWebViewNavigationType::Other))
    return;
  approvedURL_ = request.URL()->absoluteString();
  if (!startRequest_) startRequest_ = std::make_shared<NSURLRequest>(request);
  browser_->navigate(request.URL()->absoluteString());
}

void ChromiumWebView::decide(const nlohmann::json& request, bool isRedirect,
                             std::function<void(bool)> decideFn) {
  std::string url = request.value("url", std::string());
  std::string method = request.value("method", std::string("GET"));
  auto nsRequest = makeRequest(url, method);
  if (!nsRequest) {
    decideFn(true);
    return;
  }
  bool preapproved = approvedURL_ && *approvedURL_ == url && !isRedirect;
  approvedURL_.reset();
  if (!preapproved) {
    auto d = delegate();
    UIWebViewNavigationType type =
        method == "POST" ? UIWebViewNavigationType::FormSubmitted : UIWebViewNavigationType::Other;
    if (d && !d->webViewshouldStartLoadWithRequestnavigationType(*this, *nsRequest, type)) {
      decideFn(false);
      return;
    }
  }
  request_ = nsRequest;
  decideFn(true);
  if (isRedirect && loading_) return;
  loading_ = true;
  if (auto d = delegate()) d->webViewDidStartLoad(*this);
}

void ChromiumWebView::committed(const std::string& url, bool withinDocument) {
  if (url.rfind("about:", 0) == 0 && !request_) return;
  if (!request_ || request_->URL()->absoluteString() != url) {
    if (auto r = makeRequest(url, "GET")) request_ = r;
  }
  (void)withinDocument;
}

void ChromiumWebView::finished() {
  if (!loading_) return;
  loading_ = false;
  if (auto d = delegate()) d->webViewDidFinishLoad(*this);
}

void ChromiumWebView::failed(const std::string& url, const std::string& errorText) {
  loading_ = false;
  if (!request_ || request_->URL()->absoluteString() != url) {
    if (auto r = makeRequest(url, "GET")) request_ = r;
  }
  // The network's reasons, as the URL loading system numbers them.
  NSURLErrorCode code = NSURLErrorUnknown;
  if (errorText == "ConnectionRefused" || errorText == "net::ERR_CONNECTION_REFUSED")
    code = NSURLErrorCannotConnectToHost;
  else if (errorText == "NameNotResolved" || errorText == "net::ERR_NAME_NOT_RESOLVED")
    code = NSURLErrorCannotFindHost;
  else if (errorText == "TimedOut" || errorText == "net::ERR_TIMED_OUT")
    code = NSURLErrorTimedOut;
  else if (errorText == "InternetDisconnected")
    code = NSURLErrorNotConnectedToInternet;
  NSError error(NSURLErrorDomain, code, errorText);
  if (auto d = delegate()) d->webViewdidFailLoadWithError(*this, error);
}

std::string ChromiumWebView::stringByEvaluatingJavaScriptFromString(const std::string& script) {
  MAIN_THREAD_ONLY();
  if (!browser_->isRunning()) return "";
  // A crashed renderer never answers and a hung one not within the bound: waiting would hold
  // the main thread (the console, the panel, every timer) for the whole bound.
  if (rendererKnownGone()) {
    NSLog("%@", kGoneRendererLog);
    return "";
  }
  // What was sent before runs before: the answer sees what it did.
  scripts_->flush();
  auto r = browser_->evaluate(script, evaluationBound_, [this] { events_->runDecisions(); });
  if (!r.ok) {
    if (r.error == DevToolsError::Timeout) NSLog("script evaluation timed out");
    return "";
  }
  if (r.result.contains("exceptionDetails")) return "";
  return textOf(
      r.result.value("result", nlohmann::json::object()).value("value", nlohmann::json()));
}

void ChromiumWebView::evaluateJavaScriptWithoutWaiting(const std::string& script) {
  MAIN_THREAD_ONLY();
  // Meant for the document the app knows the page shows: one that came after it gets nothing.
  // One connection, answered in order: a later evaluation sees what this one did.
  evaluateJavaScriptInDocument(script, documentIdentifier());
}

void ChromiumWebView::evaluateJavaScriptInDocument(const std::string& script,
                                                   std::uint64_t document) {
  // The gone renderer's document would never run it; the new one's is another document.
  if (rendererKnownGone() && document == *goneDocument_) return NSLog("%@", kGoneRendererLog);
  scripts_->add(script, document);
}

bool ChromiumWebView::rendererKnownGone() const {
  return goneDocument_ && *goneDocument_ == browser_->documentGeneration();
}

std::string ChromiumWebView::documentOrigin() const {
  return browser_->documentOrigin(documentIdentifier());
}

void ChromiumWebView::setBackgroundColor(Ref<UIColor> color) {
  if (color)
    browser_->setBackgroundColor(color->red(), color->green(), color->blue(), color->alpha());
  UIWebView::setBackgroundColor(std::move(color));
}

void ChromiumWebView::evaluateScript(const std::string& script,
                                     std::function<void(ScriptOutcome)> done) {
  MAIN_THREAD_ONLY();
  if (!browser_->isRunning()) {
    done({false, {}, "the browser has closed"});
    return;
  }
  if (rendererKnownGone()) {
    done({false, {}, "the page's renderer has gone; the start page is loading in a new one"});
    return;
  }
  scripts_->flush();  // the person's script sees what the app sent before it
  auto deliver =
      answerWithin<ScriptOutcome>(evaluationBound_, std::move(done), {false, {}, "timed out"});
  browser_->sendToPage(
      "Runtime.evaluate",
      // As typed by the person holding the phone: what a page allows only after a tap (opening a
      // window, playing sound) works from the console as it would from a tap.
      {{"expression", script},
       {"returnByValue", true},
       {"awaitPromise", true},
       {"userGesture", true}},
      [deliver](DevToolsConnection::Result r) {
        if (!r.ok) return deliver({false, {}, r.message});
        if (auto thrown = r.result.find("exceptionDetails"); thrown != r.result.end())
          return deliver({false, {}, thrownMessage(*thrown)});
        auto value =
            r.result.value("result", nlohmann::json::object()).value("value", nlohmann::json());
        deliver({true, textOf(value), {}});
      });
}

void ChromiumWebView::takeScreenshot(std::function<void(std::optional<std::string>)> done) {
  MAIN_THREAD_ONLY();
  if (!browser_->isRunning()) {
    done(std::nullopt);
    return;
  }
  auto deliver =
      answerWithin<std::optional<std::string>>(screenshotBound_, std::move(done), std::nullopt);
  browser_->sendToPage("Page.captureScreenshot", {{"format", "png"}},
                       [deliver](DevToolsConnection::Result r) {
                         auto data = r.ok ? r.result.find("data") : r.result.end();
                         if (!r.ok || data == r.result.end() || !data->is_string())
                           return deliver(std::nullopt);
                         deliver(decodeBase64(data->get_ref<const std::string&>()));
                       });
}

nlohmann::json ChromiumWebView::pageState() const {
  return {{"url", request_ ? request_->URL()->absoluteString() : ""},
          {"loading", loading_},
          {"rendererRestarts", rendererRestarts_},
          {"browserRunning", browser_->isRunning()},
          {"browserRestarts", browserRestarts_}};
}

void ChromiumWebView::rendererGone(const std::string& why) {
  MAIN_THREAD_ONLY();
  NSLog("The page's renderer %@; reloading the start page in a new one", why);
  ++rendererRestarts_;
  lost("the page's renderer " + why);
  reloadStartPage();
}

void ChromiumWebView::browserGone() {
  MAIN_THREAD_ONLY();
  NSLog("The browser has ended; starting a new one");
  // A renderer crash that came just before its browser's end is the same incident.
  if (rendererKnownGone()) return events_->dismissDialogs();
  lost("the browser ended");
}

void ChromiumWebView::browserRestarted() {
  MAIN_THREAD_ONLY();
  ++browserRestarts_;
  NSLog("A new browser is up; loading the start page in it");
  reloadStartPage();
}

void ChromiumWebView::reloadStartPage() {
  MAIN_THREAD_ONLY();
  if (startRequest_ && browser_->isRunning()) loadRequest(*startRequest_);
}

void ChromiumWebView::lost(const std::string& what) {
  // Before the delegate hears of it: what it runs in the page must not wait on the page.
  goneDocument_ = browser_->documentGeneration();
  events_->dismissDialogs();
  // The page that was showing failed as a load does: the delegate hears it the usual way.
  loading_ = false;
  NSError error(NSURLErrorDomain, NSURLErrorNetworkConnectionLost, what);
  if (auto d = delegate()) d->webViewdidFailLoadWithError(*this, error);
}
