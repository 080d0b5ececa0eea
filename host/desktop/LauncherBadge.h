#pragma once
// The icon badge on a desktop: each "badge" presentation {number} becomes the launcher entry
// signal (com.canonical.Unity.LauncherEntry.Update on the session bus) that docks and Plasma's
// task manager show as a count on the app's launcher: `count` and `count-visible` (hidden at 0),
// for the app's URI "application://<desktop file id>.desktop".
//
// Threads: showBadge, start and stop on the main thread, which only post; the signal goes out on
// the GLib thread. A count that comes before the bus is there goes out once it is. state() from
// any thread.
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>

#include "host/desktop/BusConnection.h"
#include "host/desktop/DesktopIdentity.h"
#include "platform/uikit/Presenter.h"

class GLibThread;

class LauncherBadge {
 public:
  LauncherBadge(GLibThread& glib, DesktopIdentity identity, BusAddress bus = BusAddress::session());
  ~LauncherBadge();
  LauncherBadge(const LauncherBadge&) = delete;
  LauncherBadge& operator=(const LauncherBadge&) = delete;

  void start();
  void stop();
  // A "badge" presentation.
  void showBadge(const Presentation& badge);
  // {"available": bool, "reason": ..., "count": n, "uri": ...}
  nlohmann::json state() const;

  // The launcher entry's URI for a desktop file id ("corvel-demo" ->
  // "application://corvel-demo.desktop").
  static std::string applicationURI(const std::string& desktopEntry);

  struct Core;

 private:
  GLibThread& glib_;
  std::shared_ptr<Core> core_;
};
