// Script in the page and from it: the bridge's messages, evaluations and the screenshot.
#include <cairo.h>

#include "host/webkit/BridgeScripts.h"
#include "host/webkit/GLibHeld.h"
#include "host/webkit/Guarded.h"
#include "host/webkit/WebKitEngine.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSURL.h"
#include "platform/uikit/UIWebView.h"

namespace {

// One evaluation or screenshot out: answered once, by its result or by its bound.
template <class Value>
struct Pending {
  std::function<void(Value)> done;
  GObjectRef<GCancellable> cancellable = GObjectRef<GCancellable>::adopt(g_cancellable_new());
  guint timer = 0;
  bool answered = false;
  void answer(Value value) {
    if (std::exchange(answered, true)) return;
    if (timer) g_source_remove(std::exchange(timer, 0u));
    g_cancellable_cancel(cancellable.get());
    guarded("an answer", [&] { done(std::move(value)); });
  }
};

template <class Value>
void bound(const std::shared_ptr<Pending<Value>>& pending, std::chrono::milliseconds timeout,
           Value onTimeout) {
  struct Timer {
    std::weak_ptr<Pending<Value>> pending;
    Value value;
  };
  pending->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<long>(1, timeout.count())),
      [](gpointer data) -> gboolean {
        const auto& timer = peekHeld<Timer>(data);
        if (auto p = timer->pending.lock()) {
          p->timer = 0;
          p->answer(timer->value);
        }
        return G_SOURCE_REMOVE;
      },
      held(std::make_shared<Timer>(Timer{pending, std::move(onTimeout)})),
      [](gpointer data) { releaseHeld<Timer>(data); });
}

using ScriptPending = Pending<WebKitEngine::ScriptOutcome>;

WebKitEngine::ScriptOutcome outcomeOf(JSCValue* value, const GErrorRef& error) {
  WebKitEngine::ScriptOutcome outcome;
  if (!value) {
    outcome.error = error.message();
    return outcome;
  }
  outcome.ok = true;
  if (!jsc_value_is_undefined(value)) {
    GCharsRef json(jsc_value_to_json(value, 0));
    outcome.value = json.get() ? json.text() : "null";
  }
  g_object_unref(value);
  return outcome;
}

void onEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
  auto pending = takeHeld<ScriptPending>(data);
  GErrorRef error;
  auto* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out());
  pending->answer(outcomeOf(value, error));
}

void onCalled(GObject* source, GAsyncResult* result, gpointer data) {
  auto pending = takeHeld<ScriptPending>(data);
  GErrorRef error;
  auto* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                      result, error.out());
  pending->answer(outcomeOf(value, error));
}

cairo_status_t appendPNG(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

using ShotPending = Pending<std::optional<std::string>>;

void onSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
  auto pending = takeHeld<ShotPending>(data);
  GErrorRef error;
  cairo_surface_t* surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out());
  if (!surface) return pending->answer(std::nullopt);
  std::string png;
  auto status = cairo_surface_write_to_png_stream(surface, appendPNG, &png);
  cairo_surface_destroy(surface);
  pending->answer(status == CAIRO_STATUS_SUCCESS ? std::optional<std::string>(std::move(png))
                                                 : std::nullopt);
}

}  // namespace

void WebKitEngine::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                   gpointer data) {
  guarded("a bridge message", [&] {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    GCharsRef text(jsc_value_to_string(value));
    if (text.get()) static_cast<WebKitEngine*>(data)->scriptMessage(text.text());
  });
}

void WebKitEngine::scriptMessage(const std::string& text) {
  auto message = BridgeScripts::parse(text);
  if (!message) return NSLog("bridge call refused: not the relay's form");
  // The first call of a document names it; a call still carrying the document before's token
  // came from the page that has gone.
  if (message->token == previousToken_) return;
  if (documentToken_.empty()) documentToken_ = message->token;
  if (message->token != documentToken_) return NSLog("bridge call refused: another document");
  if (auto listener = this->listener())
    listener->bridgeMessage(std::move(message->payload), generation_);
}

void WebKitEngine::evaluate(const std::string& script, std::chrono::milliseconds timeout,
                            std::function<void(ScriptOutcome)> done) {
  MAIN_THREAD_ONLY();
  runScript(timeout, std::move(done), [&](GCancellable* cancellable, gpointer data) {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, cancellable, onEvaluated, data);
  });
}

void WebKitEngine::evaluateAsync(const std::string& body, std::chrono::milliseconds timeout,
                                 std::function<void(ScriptOutcome)> done) {
  MAIN_THREAD_ONLY();
  runScript(timeout, std::move(done), [&](GCancellable* cancellable, gpointer data) {
    webkit_web_view_call_async_javascript_function(view_, body.data(),
                                                   static_cast<gssize>(body.size()), nullptr,
                                                   nullptr, nullptr, cancellable, onCalled, data);
  });
}

void WebKitEngine::runScript(std::chrono::milliseconds timeout,
                             std::function<void(ScriptOutcome)> done,
                             const std::function<void(GCancellable*, gpointer)>& send) {
  auto pending = std::make_shared<ScriptPending>();
  pending->done = std::move(done);
  if (!view_) return pending->answer({false, {}, "closed"});
  bound(pending, timeout, ScriptOutcome{false, {}, "timed out"});
  send(pending->cancellable.get(), held(pending));
}

void WebKitEngine::evaluateInDocument(const std::string& script, std::uint64_t document) {
  MAIN_THREAD_ONLY();
  if (!view_) return;
  // Only a document that has called has a token; answers are for such documents.
  if (document != generation_ || documentToken_.empty())
    return NSLog("%@", UIWebView::kDroppedAnswerLog);
  auto wrapped = BridgeScripts::inDocument(script, documentToken_);
  webkit_web_view_evaluate_javascript(view_, wrapped.data(), static_cast<gssize>(wrapped.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::string WebKitEngine::documentOrigin() const {
  auto parsed = NSURL::URLWithString(url());
  return parsed ? AppOrigin::originOf(*parsed) : std::string();
}

void WebKitEngine::takeScreenshot(std::chrono::milliseconds timeout,
                                  std::function<void(std::optional<std::string>)> done) {
  MAIN_THREAD_ONLY();
  auto pending = std::make_shared<ShotPending>();
  pending->done = std::move(done);
  if (!view_) return pending->answer(std::nullopt);
  bound(pending, timeout, std::optional<std::string>());
  webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               pending->cancellable.get(), onSnapshot, held(pending));
}
