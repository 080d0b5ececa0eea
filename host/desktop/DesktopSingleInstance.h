#pragma once
// One running app per desktop session, through GIO's GApplication on the session bus: the first
// launch owns the application's name; a later launch hands its URLs (or a bare "come to the
// front") to it and ends. Without a session bus the app runs alone.
//
// The desktop reaches the running app (or, through D-Bus activation, a fresh start of it) by the
// application interface that GApplication exports: Activate, Open, and ActivateAction (and
// org.gtk.Actions' Activate) for an action of the app. Action calls are taken before GApplication
// sees them, so that every one, an unknown or malformed one included, is answered by `action`:
// what arrives over the bus is checked there, not refused silently.
//
// GLib thread only (construction, claim, destruction); the callbacks run there too.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class DesktopSingleInstance {
 public:
  enum class Role { Primary, HandedOver, Alone };
  struct Claim {
    Role role = Role::Alone;
    std::string why;  // for Alone and for a hand-over that failed
  };
  // An action call as it came: the action's name and its parameter (null without one; valid
  // during the call only). `malformed` says what was wrong with a call that names no action.
  struct ActionCall {
    std::string name;
    GVariant* parameter = nullptr;
    std::string malformed;
  };
  struct Callbacks {
    std::function<void(const std::string& url)> opened;  // each URL a later launch hands over
    std::function<void()> activated;                     // a later launch without a URL
    // An action call; answers the error the caller gets, empty when it was taken.
    std::function<std::string(const ActionCall& call)> action;
  };

  explicit DesktopSingleInstance(std::string applicationId);
  ~DesktopSingleInstance();
  DesktopSingleInstance(const DesktopSingleInstance&) = delete;
  DesktopSingleInstance& operator=(const DesktopSingleInstance&) = delete;

  // Registers on the session bus. HandedOver: `urls` (or an activation when empty) were delivered
  // to the running instance, and this one should end.
  Claim claim(const std::vector<std::string>& urls, Callbacks callbacks);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
