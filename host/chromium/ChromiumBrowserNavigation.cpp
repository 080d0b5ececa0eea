// The top frame's loads: the document requests that the listener decides, the commits, the
// failures (the old page kept) and the load events.
#include "host/chromium/ChromiumBrowser.h"
#include "platform/foundation/NSLog.h"

void ChromiumBrowser::onRequestPaused(const Event& e) {
  const auto& params = e.params;
  const std::string requestId = Event::text(params, "requestId");
  // A document paused again with its response: a top-level load that failed is stopped here,
  // so that the old page stays, and told to the listener; every other response goes on.
  if (params.contains("responseErrorReason") || params.contains("responseStatusCode")) {
    // A response whose body the image loader was promised: the interceptor's to answer.
    if (!e.isTopDocument() && interceptor_->responsePaused(e.sessionId, params)) return;
    if (e.isTopDocument() && params.contains("responseErrorReason")) {
      pipe_->send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}},
                  e.sessionId);
      if (auto l = listener()) {
        std::string reason = Event::text(params, "responseErrorReason");
        l->loadFailed(Event::text(Event::object(params, "request"), "url"),
                      reason.empty() ? "Failed" : reason);
      }
    } else {
      pipe_->send("Fetch.continueRequest", {{"requestId", requestId}}, e.sessionId);
    }
    return;
  }
  if (e.isTopDocument()) {
    // The app's host by another name (a user name, another port) is never a page to show: the
    // navigation is stopped with the old page kept, as a refused one is.
    auto url = NSURL::URLWithString(Event::text(Event::object(params, "request"), "url"));
    if (url && AppOrigin::isAppHost(*url) && !AppOrigin::isServable(*url)) {
      pipe_->send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}},
                  e.sessionId);
      NSLog("Refused a navigation to the app's host under another name");
      return;
    }
  }
  auto l = e.isTopDocument() ? listener() : nullptr;
  if (!l) {
    interceptor_->requestPaused(e.sessionId, params);
    return;
  }
  // The top document's request is the listener's to decide (redirect hops too).
  bool redirect = params.contains("redirectedRequestId");
  nlohmann::json request = Event::object(params, "request");
  std::weak_ptr<Listener> weak = l;
  interceptor_->requestPaused(e.sessionId, params,
                              [weak, request, redirect](std::function<void(bool)> decide) {
                                if (auto target = weak.lock())
                                  target->navigationRequested(request, redirect, std::move(decide));
                                else
                                  decide(true);
                              });
}

void ChromiumBrowser::navigate(const std::string& url) {
  pipe_->send("Page.navigate", {{"url", url}}, pageSession(),
              [this](const DevToolsConnection::Result& r) {
                // The reply comes once the document request was answered; its error names a failed
                // load.
                if (r.ok && r.result.contains("errorText"))
                  lastErrorText_ = r.result["errorText"].get<std::string>();
              });
}

void ChromiumBrowser::onFrameNavigated(const Event& e) {
  if (e.sessionId != e.pageSession) return;
  const auto frame = Event::object(e.params, "frame");
  if (frame.contains("parentId") || Event::text(frame, "id") != e.pageTarget) return;
  {
    // A top context still alive when the frame commits is the new document's (the old one's
    // went before the commit), whichever of the two events the browser sent first.
    std::lock_guard lock(mutex_);
    std::uint64_t next = generation_.fetch_add(1) + 1;
    if (topContext_ != 0) topContextGeneration_ = next;
  }
  topURL_ = Event::text(frame, "url");
  auto l = listener();
  // Once the app's first document has committed, any page is the app's, even about:blank.
  startPageShown_ = startPageShown_ && ChromiumProcess::isStartPage(Event::text(frame, "url"));
  if (frame.contains("unreachableUrl")) {
    lastCommitFailed_ = true;
    std::string errorText = lastErrorText_.empty() ? "net::ERR_FAILED" : lastErrorText_;
    lastErrorText_.clear();
    if (l) l->loadFailed(Event::text(frame, "unreachableUrl"), errorText);
  } else {
    lastCommitFailed_ = false;
    if (l) l->documentCommitted(Event::text(frame, "url"), false);
  }
}

void ChromiumBrowser::onNavigatedWithinDocument(const Event& e) {
  if (e.sessionId != e.pageSession || Event::text(e.params, "frameId") != e.pageTarget) return;
  topURL_ = Event::text(e.params, "url");
  if (auto l = listener()) l->documentCommitted(Event::text(e.params, "url"), true);
}

void ChromiumBrowser::onLoadEventFired(const Event& e) {
  // The error page's own load is not the end of a successful load, and neither is the start
  // page's, which a loaded machine may bring after the app's load has begun.
  if (e.sessionId != e.pageSession || lastCommitFailed_ || startPageShown_) return;
  if (auto l = listener()) l->loadFinished();
}
