#pragma once
// GLib calls the engine from C: an exception must stop at the callback, logged, never unwind
// through GLib's frames (which ends the process).
#include <exception>

#include "platform/foundation/NSLog.h"

template <class F>
auto guarded(const char* where, F&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    NSLog("webkit: %s failed: %s", where, e.what());
  } catch (...) {
    NSLog("webkit: %s failed", where);
  }
  return decltype(body())();
}
