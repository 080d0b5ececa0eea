#pragma once
// The browser's app window, watched through GDK's X11 connection on the GLib thread: it finds the
// window (the browser's process and our window class), reports whether it is shown and focused
// whenever that may have changed and when it is destroyed, keeps the app's name as its title
// (the browser titles app windows from the page, and puts its own back on every change of the
// page's title), keeps the bundle's icon on it (WindowIcon) and raises it on request.
//
// Why X11 events: they say what the desktop did to the window (minimised, focus given to another
// window, closed) as it happens and from outside the page, which can neither fake nor block them;
// the page's own visibility and focus follow only after the browser's throttling and say nothing
// of a closed window.
//
// Everything here runs on the GLib thread (the session posts there); the callbacks run there too.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class X11WindowWatch {
 public:
  struct Options {
    pid_t browserPid = -1;
    std::string windowClass;
    std::string title;
    // The window's icon in _NET_WM_ICON's order (BundleIcon); empty: the browser's own stays.
    std::vector<unsigned long> icon;
  };
  struct Callbacks {
    std::function<void(bool visible, bool focused)> changed;
    std::function<void()> destroyed;
  };

  // GLib thread, GTK initialised with a display; none without an X11 display.
  static std::unique_ptr<X11WindowWatch> start(Options options, Callbacks callbacks);
  ~X11WindowWatch();
  X11WindowWatch(const X11WindowWatch&) = delete;
  X11WindowWatch& operator=(const X11WindowWatch&) = delete;

  // Brings the window to the front and gives it the focus (shown again if minimised).
  void raise();
  bool found() const;
  // The window's X11 id once found, else 0 (for the dialogs shown over it).
  unsigned long window() const;

 private:
  X11WindowWatch() = default;
  struct State;
  std::unique_ptr<State> state_;
};
