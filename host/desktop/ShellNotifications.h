#pragma once
// The calls to a shell that keeps notifications past the app's life (org.gtk.Notifications, as
// GNOME Shell owns it): AddNotification with the app's "notification" action as the default
// action and the notification as its target, and RemoveNotification. Activating one is the
// shell's call to the app (NotificationActivation), not a signal to us.
//
// GLib thread; each call is asynchronous with the desktop services' deadline.
#include <gio/gio.h>

#include <functional>
#include <string>

#include "host/desktop/DesktopIdentity.h"

class ShellNotifications {
 public:
  static constexpr const char* kName = "org.gtk.Notifications";

  // `failed` runs on the GLib thread with the reason, only when the shell refused or never
  // answered.
  static void add(GDBusConnection* connection, const DesktopIdentity& identity,
                  const std::string& id, const std::string& body, const std::string& target,
                  std::function<void(const std::string& why)> failed);
  static void remove(GDBusConnection* connection, const DesktopIdentity& identity,
                     const std::string& id);
};
