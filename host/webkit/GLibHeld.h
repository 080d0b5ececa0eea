#pragma once
// A shared object carried through a C callback's user data: held() gives GLib a reference of its
// own, and the callback takes it back (exactly once) with takeHeld(), or a destroy notify frees it
// with releaseHeld(). An object is never reached through a pointer that may have gone: what a
// callback needs of the engine it reaches through a weak_ptr inside.
#include <glib-object.h>

#include <memory>

template <class T>
gpointer held(std::shared_ptr<T> object) {
  return new std::shared_ptr<T>(std::move(object));
}

template <class T>
std::shared_ptr<T> takeHeld(gpointer data) {
  std::unique_ptr<std::shared_ptr<T>> box(static_cast<std::shared_ptr<T>*>(data));
  return box ? std::move(*box) : nullptr;
}

// A reference that stays with GLib (a signal's data): read it without taking it.
template <class T>
const std::shared_ptr<T>& peekHeld(gpointer data) {
  return *static_cast<std::shared_ptr<T>*>(data);
}

template <class T>
void releaseHeld(gpointer data, GClosure* = nullptr) {
  delete static_cast<std::shared_ptr<T>*>(data);
}
