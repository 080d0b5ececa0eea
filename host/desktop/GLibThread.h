#pragma once
// The desktop side's own thread: it runs GLib's default main context, where GTK's dialogs, GIO's
// application and D-Bus callbacks live, so that nothing the desktop does (a dialog shown, a bus
// that answers slowly) ever holds the app's main thread. Work crosses in both directions by
// posting: to this thread with post(), back to the app with RunLoop::main().post().
//
// Only one may run in a process: GTK and GApplication use the default context, which exactly
// one thread may iterate.
#include <functional>
#include <memory>
#include <thread>

class GLibThread {
 public:
  GLibThread();
  ~GLibThread();  // stops the loop and joins
  GLibThread(const GLibThread&) = delete;
  GLibThread& operator=(const GLibThread&) = delete;

  // Runs `task` on the thread, in the order posted; from any thread. A task that throws is
  // caught and logged there. Tasks posted before stop() still run; those posted after are
  // dropped.
  void post(std::function<void()> task);
  // Runs `task` on the thread and waits for it (not from the thread itself).
  void run(const std::function<void()>& task);
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};
