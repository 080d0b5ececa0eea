#pragma once
// A display and a session bus of the engine's own, for a run where the machine has no display
// (a test, a build machine): an Xvfb server on a free display number and a dbus-daemon that
// starts no services on demand, so that neither GTK nor WebKit autolaunches a bus or the
// accessibility daemons, which would outlive the run. Both run in process groups of their own and
// are ended, group and all, when the session goes.
//
// A process keeps one session for all its runs of the engine: GTK opens its display once.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "host/webkit/GObjectRef.h"
#include "platform/foundation/Result.h"

class HeadlessSession {
  struct Token {};

 public:
  struct Options {
    // The X screen, in device pixels: the window must fit in it (turned too), or it is clamped.
    int width = 1920, height = 1920;
    std::chrono::milliseconds startTimeout = std::chrono::seconds(20);
  };
  static Result<std::shared_ptr<HeadlessSession>> start(const Options& options);
  explicit HeadlessSession(Token) {}
  ~HeadlessSession();
  HeadlessSession(const HeadlessSession&) = delete;
  HeadlessSession& operator=(const HeadlessSession&) = delete;

  // ":N".
  const std::string& display() const { return display_; }
  const std::string& busAddress() const { return busAddress_; }
  // The server's and the bus's process ids (for tests that check they are gone).
  pid_t displayPid() const { return pidOf(xvfb_); }
  pid_t busPid() const { return pidOf(bus_); }

 private:
  std::string startDisplay(const Options& options);
  std::string startBus(const Options& options);
  static pid_t pidOf(const GObjectRef<GSubprocess>& process);
  static void end(GObjectRef<GSubprocess>& process);

  GObjectRef<GSubprocess> xvfb_, bus_;
  std::string display_, busAddress_;
  std::filesystem::path busFolder_;
};
