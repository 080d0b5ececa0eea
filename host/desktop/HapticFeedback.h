#pragma once
// Vibration on a Linux phone: each "sound" presentation asks the haptic feedback daemon
// (feedbackd's org.sigxcpu.Feedback on the session bus) for the feedback of a new message. Where
// no daemon runs (a desktop), the first request costs one log line and the rest nothing; the
// app never hears of it.
//
// Threads: trigger, start and stop on the main thread, which only post; the call is made on the
// GLib thread, asynchronously with a deadline. state() from any thread.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>

#include "host/desktop/BusConnection.h"
#include "host/desktop/DesktopIdentity.h"
#include "platform/uikit/Presenter.h"

class GLibThread;

class HapticFeedback {
 public:
  static constexpr const char* kEvent = "message-new-instant";

  HapticFeedback(GLibThread& glib, DesktopIdentity identity,
                 BusAddress bus = BusAddress::session());
  ~HapticFeedback();
  HapticFeedback(const HapticFeedback&) = delete;
  HapticFeedback& operator=(const HapticFeedback&) = delete;

  void start();
  void stop();
  // A "sound" presentation.
  void trigger(const Presentation& sound);
  // {"available": bool, "reason": ..., "triggered": n}
  nlohmann::json state() const;

  struct Core;

 private:
  GLibThread& glib_;
  std::shared_ptr<Core> core_;
};
