// The bridge and script in the page: the execution contexts of each session, the binding's calls
// taken only from the documents allowed to make them, and scripts evaluated in the top frame's
// document.
#include <future>

#include "host/chromium/ChromiumBrowser.h"
#include "platform/foundation/NSLog.h"
#include "platform/uikit/UIWebView.h"

namespace {
long contextIdOf(const nlohmann::json& value) {
  return value.is_number_integer() ? value.get<long>() : 0;
}
}  // namespace

void ChromiumBrowser::onContextCreated(const Event& e) {
  const auto ctx = Event::object(e.params, "context");
  const auto aux = Event::object(ctx, "auxData");
  auto isDefault = aux.find("isDefault");
  long id = contextIdOf(ctx.value("id", nlohmann::json()));
  Context context{Event::text(ctx, "origin"), Event::text(aux, "frameId"),
                  isDefault != aux.end() && isDefault->is_boolean() && isDefault->get<bool>()};
  if (e.sessionId == e.pageSession && context.frameId == e.pageTarget && context.isDefault) {
    std::lock_guard lock(mutex_);
    topContext_ = id;
    topOrigin_ = context.origin;
    topContextGeneration_ = generation_.load();
  }
  contexts_[e.sessionId][id] = std::move(context);
  // A start waits for the blank page's document to be there.
  pageReady_.notify_all();
}

void ChromiumBrowser::onContextDestroyed(const Event& e) {
  long id = contextIdOf(e.params.value("executionContextId", nlohmann::json()));
  if (e.sessionId == e.pageSession) {
    std::lock_guard lock(mutex_);
    if (topContext_ == id) topContext_ = 0;
  }
  contexts_[e.sessionId].erase(id);
}

void ChromiumBrowser::onContextsCleared(const Event& e) {
  if (e.sessionId == e.pageSession) {
    std::lock_guard lock(mutex_);
    topContext_ = 0;
  }
  contexts_[e.sessionId].clear();
}

// The bridge is taken only from the app's own origin or one the bundle allows, in the default
// world of the page's top frame; anything else is refused and logged by what it was, once.
void ChromiumBrowser::onBindingCalled(const Event& e) {
  if (Event::text(e.params, "name") != options_.bindingName) return;
  long contextId = contextIdOf(e.params.value("executionContextId", nlohmann::json()));
  Context context;
  bool known = false;
  if (auto s = contexts_.find(e.sessionId); s != contexts_.end()) {
    if (auto c = s->second.find(contextId); c != s->second.end()) {
      context = c->second;
      known = true;
    }
  }
  using Kind = BridgeRefusal::Kind;
  std::optional<BridgeRefusal> refused;
  if (!known) {
    refused = BridgeRefusal{Kind::UnknownContext};
  } else if (e.sessionId != e.pageSession) {
    auto type = sessionTypes_.find(e.sessionId);
    const std::string targetType = type == sessionTypes_.end() ? std::string() : type->second;
    refused =
        BridgeRefusal{BridgeRefusal::ofTargetType(targetType), context.origin, {}, targetType};
  } else if (context.frameId != e.pageTarget) {
    refused = BridgeRefusal{Kind::Frame, context.origin};
  } else if (!context.isDefault) {
    refused = BridgeRefusal{Kind::IsolatedWorld, context.origin};
  } else if (!AppOrigin::mayCallBridge(context.origin, options_.bridgeOrigins)) {
    refused = BridgeRefusal{Kind::UnlistedOrigin, context.origin};
  }
  if (refused) {
    if (refused->kind == Kind::Frame) refused->page = topURL_;
    return refuseBridgeCall(*refused);
  }
  if (auto l = listener()) l->bridgeMessage(Event::text(e.params, "payload"), generation_.load());
}

void ChromiumBrowser::refuseBridgeCall(const BridgeRefusal& refusal) {
  // A page may call as often as it likes: a refusal is told the first time, and the lines kept
  // to know that are bounded.
  constexpr std::size_t kMaxNamed = 256;
  std::string line = refusal.line();
  if (refusalsLogged_.size() >= kMaxNamed || !refusalsLogged_.insert(line).second) return;
  NSLog("%@", line);
}

DevToolsConnection::Result ChromiumBrowser::evaluate(const std::string& expression,
                                                     std::chrono::milliseconds timeout,
                                                     const std::function<void()>& whileWaiting) {
  if (!pipe_) return DevToolsConnection::Result::failure(DevToolsError::Closed);
  auto promise = std::make_shared<std::promise<DevToolsConnection::Result>>();
  auto future = promise->get_future();
  pipe_->send("Runtime.evaluate",
              {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", false}},
              pageSession(),
              [promise](DevToolsConnection::Result r) { promise->set_value(std::move(r)); });
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (future.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() >= deadline)
      return DevToolsConnection::Result::failure(DevToolsError::Timeout);
    if (whileWaiting) whileWaiting();
  }
  return future.get();
}

void ChromiumBrowser::evaluateInDocument(const std::string& expression, std::uint64_t document) {
  if (!isRunning()) return;
  nlohmann::json params = {{"expression", expression}, {"awaitPromise", false}};
  std::string session;
  bool gone = false;
  {
    std::lock_guard lock(mutex_);
    gone = document != generation_.load();  // logged after the lock, which a log line can need
    if (topContext_ != 0 && topContextGeneration_ == document) params["contextId"] = topContext_;
    session = pageSession_;
  }
  if (gone) return NSLog("%@", UIWebView::kDroppedAnswerLog);
  // Pinned to the document's context: if the page leaves before the browser runs it, the
  // browser refuses it rather than running it in the next page.
  const bool pinned = params.contains("contextId");
  pipe_->send("Runtime.evaluate", std::move(params), session,
              [pinned](const DevToolsConnection::Result& r) {
                if (pinned && !r.ok && r.error == DevToolsError::Protocol)
                  NSLog("%@", UIWebView::kDroppedAnswerLog);
              });
}

std::string ChromiumBrowser::documentOrigin(std::uint64_t document) const {
  std::lock_guard lock(mutex_);
  if (topContext_ == 0 || topContextGeneration_ != document || document != generation_.load())
    return {};
  // An opaque origin (the blank page before the first load, a data: URL) names no site.
  return topOrigin_ == "null" ? std::string() : topOrigin_;
}
