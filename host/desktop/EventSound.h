#pragma once
// System sounds on a desktop: each "sound" presentation plays the desktop's event sound for a
// new message ("message-new-instant" of the sound theme) through libcanberra, which picks the
// sound server or device itself (CANBERRA_DRIVER and CANBERRA_DEVICE choose another).
//
// Threads: play, start and stop on the main thread, which only post; libcanberra is opened and
// called on the GLib thread and finishes on a thread of its own. A desktop without sound costs one
// log line, never an error to the app. state() from any thread.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>

#include "host/desktop/DesktopIdentity.h"
#include "platform/uikit/Presenter.h"

class GLibThread;

class EventSound {
 public:
  static constexpr const char* kEventId = "message-new-instant";

  EventSound(GLibThread& glib, DesktopIdentity identity);
  ~EventSound();
  EventSound(const EventSound&) = delete;
  EventSound& operator=(const EventSound&) = delete;

  void start();
  void stop();
  // A "sound" presentation.
  void play(const Presentation& sound);
  // {"available": bool, "reason": ..., "played": n (finished), "failed": n}
  nlohmann::json state() const;

  struct Core;

 private:
  GLibThread& glib_;
  std::shared_ptr<Core> core_;
};
