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
  thread_ = std::thread([loop = state_->loop] {
    // The default context is this thread's from now on; GTK and GIO find it there.
    g_main_context_push_thread_default(nullptr);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(nullptr);
  });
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
  // The default context wakes its loop when a source is attached to it.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, runPosted, new Posted{std::move(task)},
                             deletePosted);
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
  g_main_loop_quit(state_->loop);
}
