#pragma once
// Owners for what GLib hands over: a GObject reference, a g_malloc'd block, a GError. Each gives
// back what it holds exactly once, when it goes, so that no early return leaks a reference.
#include <glib-object.h>

#include <string>
#include <utility>

template <class T>
class GObjectRef {
 public:
  GObjectRef() = default;
  // Takes over a reference the caller owns (a constructor's, a _new() function's).
  static GObjectRef adopt(T* object) {
    GObjectRef ref;
    ref.object_ = object;
    return ref;
  }
  // Adds a reference of its own to an object the caller only borrows.
  static GObjectRef share(T* object) {
    if (object) g_object_ref(object);
    return adopt(object);
  }
  ~GObjectRef() { reset(); }
  GObjectRef(const GObjectRef& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  void reset() {
    if (auto* o = std::exchange(object_, nullptr)) g_object_unref(o);
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// A g_malloc'd string (or other block) freed with g_free.
class GCharsRef {
 public:
  explicit GCharsRef(char* chars = nullptr) : chars_(chars) {}
  ~GCharsRef() { g_free(chars_); }
  GCharsRef(const GCharsRef&) = delete;
  GCharsRef& operator=(const GCharsRef&) = delete;
  const char* get() const { return chars_; }
  std::string text() const { return chars_ ? std::string(chars_) : std::string(); }

 private:
  char* chars_;
};

// A GError out-parameter: pass out() to the call, read message() after.
class GErrorRef {
 public:
  GErrorRef() = default;
  ~GErrorRef() {
    if (error_) g_error_free(error_);
  }
  GErrorRef(const GErrorRef&) = delete;
  GErrorRef& operator=(const GErrorRef&) = delete;
  GError** out() { return &error_; }
  const GError* get() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }
  std::string message() const {
    return error_ && error_->message ? std::string(error_->message) : std::string("unknown error");
  }

 private:
  GError* error_ = nullptr;
};
