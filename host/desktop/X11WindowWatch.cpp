#include "host/desktop/X11WindowWatch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

#include <vector>

#include "host/desktop/WindowIcon.h"

namespace {

// The browser maps its window a moment after it starts: looked for this often until found.
constexpr guint kSearchIntervalMs = 100;
// Focus moves in several events (out of one window, into another, the active-window property):
// the state is read once they have settled, so a switch is not reported as two.
constexpr guint kFocusSettleMs = 30;
// Toplevels sit under the root, or under a frame (and a frame's inner window) of the manager.
constexpr int kSearchDepth = 3;

}  // namespace

struct X11WindowWatch::State {
  Options options;
  Callbacks callbacks;
  GdkDisplay* gdk = nullptr;
  Display* display = nullptr;
  Window root = 0;
  Window window = 0;
  std::unique_ptr<WindowIcon> icon;
  guint searchSource = 0, settleSource = 0;
  // The window id is kept once destroyed is set: found() stays true from then on, while window()
  // returns 0.
  bool filtering = false, destroyed = false;
  // The two last values mean nothing until reported is set, so the first report goes out even when
  // both are false.
  bool reported = false, lastVisible = false, lastFocused = false;
  Atom netWmPid = 0, netWmState = 0, netWmStateHidden = 0, netActiveWindow = 0, netWmName = 0,
       utf8String = 0;

  // X errors for windows that go away between two calls are expected: they are trapped.
  struct Trap {
    explicit Trap(GdkDisplay* d) : display(d) { gdk_x11_display_error_trap_push(display); }
    ~Trap() { gdk_x11_display_error_trap_pop_ignored(display); }
    GdkDisplay* display;
  };

  // Reads up to 64 values of format 32. A missing property, another type or a failed request gives
  // an empty vector, so callers need no separate error path.
  std::vector<unsigned long> property(Window w, Atom name, Atom type) {
    std::vector<unsigned long> values;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Trap trap(gdk);
    if (XGetWindowProperty(display, w, name, 0, 64, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
      // Xlib returns format 32 as an array of longs, so the step is the size of a long, not 4
      // bytes.
      auto* items = reinterpret_cast<unsigned long*>(data);
      values.assign(items, items + count);
    }
    if (data) XFree(data);
    return values;
  }

  std::string textProperty(Window w, Atom name) {
    std::string text;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Trap trap(gdk);
    // The length is in units of 4 bytes, so 1024 reads up to 4096 bytes. A property of another
    // type than UTF8_STRING comes back as empty text.
    if (XGetWindowProperty(display, w, name, 0, 1024, False, utf8String, &actual, &format, &count,
                           &after, &data) == Success &&
        data && format == 8)
      text.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return text;
  }

  bool matches(Window w) {
    XClassHint hint{};
    bool classMatches = false;
    {
      Trap trap(gdk);
      if (XGetClassHint(display, w, &hint)) {
        classMatches = hint.res_class && options.windowClass == hint.res_class;
        // Xlib allocates the two strings separately, and both are the caller's to free, also when
        // the class does not match.
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
    }
    if (!classMatches) return false;
    // Another program may use the class too; a window that names its process must name ours.
    auto pid = property(w, netWmPid, XA_CARDINAL);
    // A window without _NET_WM_PID passes on its class alone; one that says 4242 fails when
    // browserPid is 4243.
    return pid.empty() || static_cast<pid_t>(pid.front()) == options.browserPid;
  }

  // Depth-first, ending at the first match. From the root with depth 3 it tests the root's
  // children, their children and one level more. A result of 0 also covers a window that vanished
  // during the walk; the search timer simply tries again.
  Window search(Window under, int depth) {
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    {
      Trap trap(gdk);
      if (!XQueryTree(display, under, &rootReturn, &parent, &children, &count)) return 0;
    }
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes{};
      bool viewable = false;
      {
        Trap trap(gdk);
        // A window that is created but not yet shown is passed over even if its class fits, and a
        // later search picks it up.
        viewable = XGetWindowAttributes(display, children[i], &attributes) &&
                   attributes.map_state == IsViewable;
      }
      if (viewable && matches(children[i]))
        found = children[i];
      else if (depth > 1)
        found = search(children[i], depth - 1);
    }
    if (children) XFree(children);
    return found;
  }

  void keepTitle() {
    // This comparison ends the exchange with our own writes: each raises a PropertyNotify that
    // leads back here, where the title is now equal.
    if (!window || textProperty(window, netWmName) == options.title) return;
    Trap trap(gdk);
    auto* bytes = reinterpret_cast<const unsigned char*>(options.title.data());
    XChangeProperty(display, window, netWmName, utf8String, 8, PropModeReplace, bytes,
                    static_cast<int>(options.title.size()));
    XChangeProperty(display, window, XA_WM_NAME, utf8String, 8, PropModeReplace, bytes,
                    static_cast<int>(options.title.size()));
    XFlush(display);
  }

  // Climbs from the focused window through its parents, at most 8 windows, until it meets ours.
  // The values None and PointerRoot are not windows and count as no focus.
  bool focused() {
    Window focus = 0;
    int revert = 0;
    {
      Trap trap(gdk);
      XGetInputFocus(display, &focus, &revert);
    }
    // The browser may give the focus to a window inside its own.
    for (int hops = 0; focus && focus != PointerRoot && hops < 8; ++hops) {
      if (focus == window) return true;
      Window rootReturn = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      Trap trap(gdk);
      if (!XQueryTree(display, focus, &rootReturn, &parent, &children, &count)) return false;
      if (children) XFree(children);
      // The parent is the root, so this was the outermost window and it was not ours: the focus is
      // elsewhere.
      if (parent == rootReturn) return false;
      focus = parent;
    }
    return false;
  }

  bool visible() {
    XWindowAttributes attributes{};
    {
      Trap trap(gdk);
      if (!XGetWindowAttributes(display, window, &attributes)) return false;
    }
    // IsViewable also needs the ancestors mapped, so a manager that unmaps its frame is caught
    // here. One that keeps a minimised window mapped is caught by the hidden state below.
    if (attributes.map_state != IsViewable) return false;
    for (auto atom : property(window, netWmState, XA_ATOM))
      if (atom == netWmStateHidden) return false;
    return true;
  }

  void report() {
    if (!window || destroyed) return;
    // Focus is asked for only when the window is visible, so callers never get "not visible but
    // focused".
    bool v = visible(), f = v && focused();
    if (reported && v == lastVisible && f == lastFocused) return;
    reported = true;
    lastVisible = v;
    lastFocused = f;
    if (callbacks.changed) callbacks.changed(v, f);
  }

  void settleThenReport() {
    if (settleSource) return;
    settleSource = g_timeout_add(
        kFocusSettleMs,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<State*>(data);
          self->settleSource = 0;
          self->report();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // Events are selected before the title, icon and state are dealt with, so a change made in
  // between still arrives as an event.
  void onFound(Window w) {
    window = w;
    {
      Trap trap(gdk);
      XSelectInput(display, window, StructureNotifyMask | PropertyChangeMask | FocusChangeMask);
      // The root's mask is shared with GDK's own selection on this connection: added to.
      XWindowAttributes rootAttributes{};
      if (XGetWindowAttributes(display, root, &rootAttributes))
        XSelectInput(display, root, rootAttributes.your_event_mask | PropertyChangeMask);
      XFlush(display);
    }
    keepTitle();
    // The search ends with this one call, so the icon can be moved out of the options.
    if (!options.icon.empty())
      icon = std::make_unique<WindowIcon>(gdk, window, std::move(options.icon));
    report();
  }

  void onEvent(const XEvent& event) {
    if (!window || destroyed) return;
    // The filter sees the events of the whole connection, GDK's own windows included; only those
    // of the root and of the found window matter here.
    if (event.xany.window == root) {
      if (event.type == PropertyNotify && event.xproperty.atom == netActiveWindow)
        settleThenReport();
      return;
    }
    if (event.xany.window != window) return;
    switch (event.type) {
      case DestroyNotify:
        // Set before the callback, so that window() already returns 0 inside it. A settle timer
        // still pending then finds the flag and reports nothing.
        destroyed = true;
        icon.reset();
        if (callbacks.destroyed) callbacks.destroyed();
        return;
      case PropertyNotify:
        if (event.xproperty.atom == netWmName || event.xproperty.atom == XA_WM_NAME) keepTitle();
        if (event.xproperty.atom == netWmState) settleThenReport();
        if (icon) icon->propertyChanged(event.xproperty.atom);
        return;
      case MapNotify:
      case UnmapNotify:
      case FocusIn:
      case FocusOut:
        settleThenReport();
        return;
      default:
        return;
    }
  }

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    static_cast<State*>(data)->onEvent(*static_cast<XEvent*>(xevent));
    // The filter only looks: GDK goes on to handle the event as usual.
    return GDK_FILTER_CONTINUE;
  }
};

std::unique_ptr<X11WindowWatch> X11WindowWatch::start(Options options, Callbacks callbacks) {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return nullptr;
  std::unique_ptr<X11WindowWatch> watch(new X11WindowWatch());
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  state->callbacks = std::move(callbacks);
  state->gdk = gdk;
  state->display = gdk_x11_display_get_xdisplay(gdk);
  state->root = DefaultRootWindow(state->display);
  auto atom = [&](const char* name) { return XInternAtom(state->display, name, False); };
  state->netWmPid = atom("_NET_WM_PID");
  state->netWmState = atom("_NET_WM_STATE");
  state->netWmStateHidden = atom("_NET_WM_STATE_HIDDEN");
  state->netActiveWindow = atom("_NET_ACTIVE_WINDOW");
  state->netWmName = atom("_NET_WM_NAME");
  state->utf8String = atom("UTF8_STRING");
  // A null window makes the filter cover the whole connection, which is needed because the
  // browser's window is not one that GDK created.
  gdk_window_add_filter(nullptr, &State::filter, state.get());
  state->filtering = true;
  state->searchSource = g_timeout_add(
      kSearchIntervalMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<State*>(data);
        Window found = self->search(self->root, kSearchDepth);
        if (!found) return G_SOURCE_CONTINUE;
        // Cleared before onFound(), as the return value below ends this source and its id must not
        // be removed again.
        self->searchSource = 0;
        self->onFound(found);
        return G_SOURCE_REMOVE;
      },
      state.get());
  // Only the pointer moves. The State stays at its address, so what the filter and the timer were
  // given remains valid.
  watch->state_ = std::move(state);
  return watch;
}

X11WindowWatch::~X11WindowWatch() {
  if (!state_) return;
  if (state_->searchSource) g_source_remove(state_->searchSource);
  if (state_->settleSource) g_source_remove(state_->settleSource);
  if (state_->filtering) gdk_window_remove_filter(nullptr, &State::filter, state_.get());
  // The window belongs to another client and may live on, so our event selection on it is
  // withdrawn. A destroyed one is left alone, its id no longer naming it.
  if (state_->window && !state_->destroyed) {
    State::Trap trap(state_->gdk);
    XSelectInput(state_->display, state_->window, NoEventMask);
    XFlush(state_->display);
  }
}

bool X11WindowWatch::found() const {
  return state_ && state_->window;
}

unsigned long X11WindowWatch::window() const {
  return found() && !state_->destroyed ? state_->window : 0;
}

void X11WindowWatch::raise() {
  if (!found() || state_->destroyed) return;
  State::Trap trap(state_->gdk);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = state_->window;
  event.xclient.message_type = state_->netActiveWindow;
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager-like source: honoured without a user timestamp
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(state_->display, state_->root, False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XMapRaised(state_->display, state_->window);
  XFlush(state_->display);
}

// Xlib defines None as a macro, and files after this one in a unit have enumerators of that name.
#undef None
