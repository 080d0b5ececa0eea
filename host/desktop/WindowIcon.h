#pragma once
// Keeps the app's icon on the browser's app window: the browser puts its own icon (or the page's
// favicon) in _NET_WM_ICON, which docks, task bars and window switchers show for the window. The
// bundle's icon is written there once the window is found and again whenever the property
// changes to something else; a change that is our own write (or leaves the icon as ours) is let
// be, so the two never chase each other.
//
// GLib thread only, like the window watch that owns it and hands it the window's events.
#include <X11/Xlib.h>
#include <gdk/gdk.h>

#include <vector>

class WindowIcon {
 public:
  // `icon` in _NET_WM_ICON's order (BundleIcon); written at once.
  WindowIcon(GdkDisplay* gdk, Window window, std::vector<unsigned long> icon);
  ~WindowIcon();
  WindowIcon(const WindowIcon&) = delete;
  WindowIcon& operator=(const WindowIcon&) = delete;

  // A PropertyNotify on the window, of any property.
  void propertyChanged(Atom property);

 private:
  bool holdsOurs();
  void write();

  GdkDisplay* gdk_;
  Display* display_;
  Window window_;
  Atom netWmIcon_;
  std::vector<unsigned long> icon_;
  // Changes come in bursts (the browser may set the property several times in a row): the
  // property is read once they have settled.
  guint settleSource_ = 0;
};
