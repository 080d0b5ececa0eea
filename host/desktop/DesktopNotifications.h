#pragma once
// Banners on a desktop: the freedesktop notification service on the session bus shows each
// "banner" presentation with the app's name, its icon and the alert body; a person activating one
// answers the presentation as a tapped banner ({"tap": true}, on the main thread); a "dismiss" of
// the presentation, or the app cancelling the notification it shows, withdraws it.
//
// Where the shell keeps notifications past the app's life (org.gtk.Notifications is owned on the
// bus, as GNOME Shell does), they go there instead, with the app's "notification" action and the
// notification as its target (NotificationActivation): activating one calls the app, which D-Bus
// activation starts when it is not running.
//
// Threads: showBanner, withdraw, start and stop are called on the main thread and only post to
// the GLib thread, where every D-Bus call is made (asynchronous, with a deadline). state() may be
// called from any thread.
//
// The service's signals are outside input: only the connection that owns
// org.freedesktop.Notifications at the time is believed, only for notifications shown here, and
// a signal of the wrong shape is refused with a log line. Without a bus or a service the app goes
// on: one log line, and state() says why.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/desktop/BusConnection.h"
#include "host/desktop/DesktopIdentity.h"
#include "platform/uikit/Presenter.h"

class GLibThread;

class DesktopNotifications {
 public:
  DesktopNotifications(GLibThread& glib, DesktopIdentity identity,
                       BusAddress bus = BusAddress::session());
  ~DesktopNotifications();  // stops
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // Connects and watches for the service in the background.
  void start();
  // Forgets every banner and leaves the bus; banners already shown stay with the server.
  void stop();

  // A "banner" presentation: shown as a notification.
  void showBanner(const Presentation& banner);
  // A "dismiss" of `presentationId`: withdraws its notification. False when that presentation is
  // not a banner shown here (it belongs to another handler then).
  bool withdraw(std::uint64_t presentationId);
  // The app cancelled these delivered notifications (delivery ids, a banner's `notification`):
  // those shown here are withdrawn.
  void withdrawDelivered(const std::vector<std::string>& deliveries);

  // {"available": bool, "reason": "..." when not, "server": unique name, "banners": shown and
  // not withdrawn, "onServer": of those, the ones the server has taken (given an id)}
  nlohmann::json state() const;

  struct Core;

 private:
  GLibThread& glib_;
  std::shared_ptr<Core> core_;
};
