#include "host/webkit/PageWatch.h"

#include "host/webkit/BridgeScripts.h"
#include "host/webkit/GLibHeld.h"
#include "host/webkit/GObjectRef.h"

struct PageWatch::State {
  WebKitWebView* view = nullptr;  // the engine's; cleared when the watch goes
  Options options;
  std::function<bool()> paused;
  std::function<void()> hung;
  GObjectRef<GCancellable> probe;  // the evaluation out now, if any
  std::chrono::steady_clock::time_point sent;
  bool reported = false;
};

namespace {

struct Probe {
  std::shared_ptr<PageWatch::State> state;
  GObjectRef<GCancellable> cancellable;
};

void onAnswer(GObject* source, GAsyncResult* result, gpointer data) {
  auto probe = takeHeld<Probe>(data);
  GErrorRef error;
  if (auto* value =
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()))
    g_object_unref(value);
  auto& state = *probe->state;
  if (!state.view || state.probe.get() != probe->cancellable.get()) return;
  // Answered, or failed for a reason of its own (a document going): the process runs.
  state.probe.reset();
  state.reported = false;
}

}  // namespace

PageWatch::PageWatch(WebKitWebView* view, Options options, std::function<bool()> paused,
                     std::function<void()> hung)
    : state_(std::make_shared<State>()) {
  state_->view = view;
  state_->options = options;
  state_->paused = std::move(paused);
  state_->hung = std::move(hung);
  timer_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(options.interval.count()),
                              onTick, held(state_), [](gpointer d) { releaseHeld<State>(d); });
}

PageWatch::~PageWatch() {
  if (timer_) g_source_remove(timer_);
  if (state_->probe) g_cancellable_cancel(state_->probe.get());
  state_->view = nullptr;
}

gboolean PageWatch::onTick(gpointer data) {
  const auto& state = peekHeld<State>(data);
  if (!state->view) return G_SOURCE_REMOVE;
  auto now = std::chrono::steady_clock::now();
  if (state->probe) {
    // A dialog holds the page's script on purpose: its wait does not count.
    if (state->paused && state->paused()) {
      state->sent = now;
      return G_SOURCE_CONTINUE;
    }
    if (!state->reported && now - state->sent > state->options.deadline) {
      state->reported = true;
      if (state->hung) state->hung();
    }
    return G_SOURCE_CONTINUE;
  }
  auto probe = std::make_shared<Probe>();
  probe->state = state;
  probe->cancellable = GObjectRef<GCancellable>::adopt(g_cancellable_new());
  state->probe = probe->cancellable;
  state->sent = now;
  // In the bridge's world: the page's own scripts cannot see or answer it.
  webkit_web_view_evaluate_javascript(state->view, "0", -1, BridgeScripts::kWorld, nullptr,
                                      probe->cancellable.get(), onAnswer, held(probe));
  return G_SOURCE_CONTINUE;
}
