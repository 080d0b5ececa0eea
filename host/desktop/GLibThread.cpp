#include "host/desktop/GLibThread.h"

#include <glib.h>

#include <chrono>
#include <exception>
#include <future>
#include <mutex>

#include "platform/foundation/NSLog.h"

struct GLibThread::State {
  std::mutex mutex;
  bool stopped = false;
  GMainLoop* loop = nullptr;  // owned: unreffed when the thread ends
};

namespace {

struct Posted {
  std::function<void()> task;
};

gboolean runPosted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  try {
    posted->task();
  } catch (const std::exception& e) {
    NSLog("desktop: a task on the desktop thread failed: %s", e.what());
  } catch (...) {
    NSLog("desktop: a task on the desktop thread failed");
  }
  return G_SOURCE_REMOVE;
}

void deletePosted(gpointer data) {
  delete static_cast<Posted*>(data);
}

}  // namespace

GLibThread::GLibThread() : state_(std::make_shared<State>()) {
  state_->loop = g_main_loop_new(nullptr, FALSE);
  std::promise<bool> owning;
  auto owned = owning.get_future();
  thread_ = std::thread([loop = state_->loop, owning = std::move(owning)]() mutable {
    // The default context is this thread's from now on; GTK and GIO find it there. It must be
    // owned here before anyone posts: a task posted to a context nobody owns runs at once on
    // the poster's thread, which would then hold the context this thread needs.
    const bool acquired = g_main_context_acquire(nullptr);
    if (acquired) g_main_context_push_thread_default(nullptr);
    owning.set_value(acquired);
    if (!acquired) return;
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(nullptr);
    g_main_context_release(nullptr);
  });
  if (!owned.get()) {
    NSLog("desktop: GLib's default context belongs to another thread; the desktop side is off");
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopped = true;
  }
}

GLibThread::~GLibThread() {
  stop();
  if (thread_.joinable()) thread_.join();
  g_main_loop_unref(state_->loop);
}

void GLibThread::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopped) return;
  }
  // Always queued, never run in place: the default context wakes its loop when a source is
  // attached to it, and the tasks run in the order posted.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runPosted, new Posted{std::move(task)}, deletePosted);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void GLibThread::run(const std::function<void()>& task) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post([&task, done] {
    try {
      task();
    } catch (...) {
      done->set_exception(std::current_exception());
      return;
    }
    done->set_value();
  });
  // A task posted as the loop stops never runs: the wait ends with the loop.
  while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopped) return;
  }
  finished.get();
}

void GLibThread::stop() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopped) return;
    state_->stopped = true;
  }
  // Quit from inside the loop: a quit that came before g_main_loop_run started would be lost,
  // and the join after it would wait for ever.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(state_->loop), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
  g_source_attach(source, nullptr);
  g_source_unref(source);
}
