#include "host/desktop/WindowIcon.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>

namespace {

constexpr guint kSettleMs = 50;

// The window may go away between two calls: its X errors are expected and trapped.
struct Trap {
  explicit Trap(GdkDisplay* d) : display(d) { gdk_x11_display_error_trap_push(display); }
  ~Trap() { gdk_x11_display_error_trap_pop_ignored(display); }
  GdkDisplay* display;
};

}  // namespace

WindowIcon::WindowIcon(GdkDisplay* gdk, Window window, std::vector<unsigned long> icon)
    : gdk_(gdk),
      display_(gdk_x11_display_get_xdisplay(gdk)),
      window_(window),
      netWmIcon_(XInternAtom(display_, "_NET_WM_ICON", False)),
      icon_(std::move(icon)) {
  write();
}

WindowIcon::~WindowIcon() {
  // The timer holds a raw pointer to this object, so it must not outlive it.
  if (settleSource_) g_source_remove(settleSource_);
}

void WindowIcon::propertyChanged(Atom property) {
  // Notices that come while a timer is pending are dropped: the check reads the property as it
  // stands when the timer fires, so it covers them.
  if (property != netWmIcon_ || settleSource_) return;
  settleSource_ = g_timeout_add(
      kSettleMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<WindowIcon*>(data);
        self->settleSource_ = 0;
        if (!self->holdsOurs()) self->write();
        return G_SOURCE_REMOVE;
      },
      this);
}

bool WindowIcon::holdsOurs() {
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool same = false;
  {
    Trap trap(gdk_);
    // One value more than ours: a longer property is not ours either.
    long length = static_cast<long>(icon_.size()) + 1;
    // With an icon of 4 values, 5 are asked for: a property of 5 gives count 5, one of 9 gives
    // count 5 with 16 bytes left in after, and neither passes for ours.
    if (XGetWindowProperty(display_, window_, netWmIcon_, 0, length, False, XA_CARDINAL, &actual,
                           &format, &count, &after, &data) == Success &&
        data && format == 32 && actual == XA_CARDINAL && after == 0 && count == icon_.size()) {
      // Xlib hands 32-bit values back in longs, which may come sign-extended.
      auto* values = reinterpret_cast<const unsigned long*>(data);
      same = std::equal(icon_.begin(), icon_.end(), values, [](unsigned long a, unsigned long b) {
        return (a & 0xffffffffUL) == (b & 0xffffffffUL);
      });
    }
  }
  if (data) XFree(data);
  return same;
}

void WindowIcon::write() {
  if (icon_.empty()) return;
  Trap trap(gdk_);
  XChangeProperty(display_, window_, netWmIcon_, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(icon_.data()),
                  static_cast<int>(icon_.size()));
  XFlush(display_);
}

// Xlib defines None as a macro, and files after this one in a unit have enumerators of that name.
#undef None
