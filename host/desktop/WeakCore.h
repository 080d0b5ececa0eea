#pragma once
// GLib calls a service back with the pointer it was handed. The services hand it a weak reference
// to their core, so that a call that comes after the core has gone, or has stopped, does nothing.
#include <gio/gio.h>

#include <exception>
#include <memory>
#include <string>

#include "platform/foundation/NSLog.h"

template <class Core>
struct WeakCore {
  // User data for a GLib call: a new weak reference, which `release` deletes.
  static gpointer of(const std::weak_ptr<Core>& core) { return new std::weak_ptr<Core>(core); }
  static void release(gpointer data) { delete static_cast<std::weak_ptr<Core>*>(data); }
  // The same, as a signal handler's closure notify.
  static void releaseClosure(gpointer data, GClosure*) { release(data); }
  // The core, while it lives and has not stopped; else null.
  static std::shared_ptr<Core> lock(gpointer data) {
    auto self = static_cast<std::weak_ptr<Core>*>(data)->lock();
    return self && !self->stopped ? self : nullptr;
  }
  // A bus signal for the core's signal(sender, member, parameters). What that throws cannot cross
  // GLib, so it ends here, logged under the service's name.
  static void signal(gpointer data, const gchar* sender, const gchar* member, GVariant* parameters,
                     const char* service) {
    auto self = lock(data);
    if (!self) return;
    try {
      self->signal(sender ? sender : "", member ? member : "", parameters);
    } catch (const std::exception& e) {
      NSLog("%@: a signal failed: %@", std::string(service), std::string(e.what()));
    }
  }
};
