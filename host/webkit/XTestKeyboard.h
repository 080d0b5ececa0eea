#pragma once
// Keys as the X server's own key events (XTest), so that the page gets them as trusted events:
// the named keys the Chromium side's input takes (Enter, Backspace, Delete, Tab, Escape, the four
// arrows), and any character of a text, through a key code of the keyboard's map or, for a
// character the map has no key for, a spare key code bound to it. GTK reads the map again when it
// translates a key, so a binding stays until it is needed for another character or the keyboard
// lets go of them all (restore(), while the display is still open).
#include <X11/Xlib.h>

#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

class XTestKeyboard {
 public:
  explicit XTestKeyboard(Display* display) : display_(display) {}
  XTestKeyboard(const XTestKeyboard&) = delete;
  XTestKeyboard& operator=(const XTestKeyboard&) = delete;

  // The keysym of a key name; none for a name that is not one of them.
  static std::optional<KeySym> named(std::string_view name);
  // Presses and releases the key of `keysym` (with Shift where the map puts it on the second
  // level); false when no key code could be had for it.
  bool press(KeySym keysym);
  // Each character of UTF-8 `text` (newline as Enter, tab as Tab); false at the first that
  // cannot be typed (another control character), or when the text is not UTF-8.
  bool type(const std::string& text);
  // The map as it was: every spare key code bound to nothing again.
  void restore();
  Display* display() const { return display_; }

 private:
  std::optional<KeyCode> bind(KeySym keysym);
  void tap(KeyCode code, bool shifted);

  Display* display_;
  std::list<std::pair<KeySym, KeyCode>> bound_;  // most recently used first
};
