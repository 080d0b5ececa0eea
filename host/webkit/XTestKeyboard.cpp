#include "host/webkit/XTestKeyboard.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>

#include <array>

namespace {

constexpr std::array<std::pair<std::string_view, KeySym>, 9> kNamed = {{
    {"Enter", XK_Return},
    {"Backspace", XK_BackSpace},
    {"Delete", XK_Delete},
    {"Tab", XK_Tab},
    {"Escape", XK_Escape},
    {"ArrowLeft", XK_Left},
    {"ArrowUp", XK_Up},
    {"ArrowRight", XK_Right},
    {"ArrowDown", XK_Down},
}};
// Spare key codes bound at once; past it, the least recently used is bound anew.
constexpr std::size_t kMaxBound = 16;

void setMapping(Display* display, KeyCode code, KeySym keysym) {
  KeySym both[2] = {keysym, keysym};
  XChangeKeyboardMapping(display, code, 2, both, 1);
}

}  // namespace

std::optional<KeySym> XTestKeyboard::named(std::string_view name) {
  for (const auto& [key, sym] : kNamed)
    if (key == name) return sym;
  return std::nullopt;
}

void XTestKeyboard::tap(KeyCode code, bool shifted) {
  KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
  if (shifted && shift) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  if (shifted && shift) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
}

std::optional<KeyCode> XTestKeyboard::bind(KeySym keysym) {
  for (auto it = bound_.begin(); it != bound_.end(); ++it)
    if (it->first == keysym) {
      bound_.splice(bound_.begin(), bound_, it);
      return it->second;
    }
  std::optional<KeyCode> spare;
  if (bound_.size() >= kMaxBound) {
    spare = bound_.back().second;
    bound_.pop_back();
  } else {
    int low = 0, high = 0, perCode = 0;
    XDisplayKeycodes(display_, &low, &high);
    KeySym* map =
        XGetKeyboardMapping(display_, static_cast<KeyCode>(low), high - low + 1, &perCode);
    if (!map) return std::nullopt;
    for (int code = high; code >= low && !spare; --code) {
      bool empty = true;
      for (int i = 0; i < perCode; ++i)
        if (map[(code - low) * perCode + i] != NoSymbol) empty = false;
      if (empty) spare = static_cast<KeyCode>(code);
    }
    XFree(map);
    if (!spare) return std::nullopt;
  }
  setMapping(display_, *spare, keysym);
  // The server has the new map before the key comes.
  XSync(display_, False);
  bound_.emplace_front(keysym, *spare);
  return spare;
}

bool XTestKeyboard::press(KeySym keysym) {
  KeyCode code = XKeysymToKeycode(display_, keysym);
  bool ours = false;
  for (const auto& [sym, spare] : bound_) ours = ours || spare == code;
  if (code && !ours) {
    bool shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != keysym &&
                   XkbKeycodeToKeysym(display_, code, 0, 1) == keysym;
    tap(code, shifted);
    return true;
  }
  auto spare = bind(keysym);
  if (!spare) return false;
  tap(*spare, false);
  return true;
}

bool XTestKeyboard::type(const std::string& text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
  for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c < 0x20 && c != '\n' && c != '\t') return false;
    KeySym keysym = c == '\n'                                ? XK_Return
                    : c == '\t'                              ? XK_Tab
                    : (c < 0x7f) || (c >= 0xa0 && c <= 0xff) ? static_cast<KeySym>(c)
                                                             : static_cast<KeySym>(0x01000000 + c);
    if (!press(keysym)) return false;
  }
  return true;
}

void XTestKeyboard::restore() {
  for (const auto& [sym, code] : bound_) setMapping(display_, code, NoSymbol);
  bound_.clear();
  XSync(display_, False);
}
