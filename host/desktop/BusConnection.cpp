/*
 * Opens a GDBus connection without blocking, on a bus found through the environment or at an
 * explicit address, and reports the outcome through one callback. connectToBus allocates a
 * PendingConnection that the timeout and the asynchronous call both point at. The timeout only
 * cancels the attempt, so success, failure and deadline all arrive through GIO's completion
 * callback, and finish is the one place that frees the state and calls done.
 */
#include "host/desktop/BusConnection.h"

#include <exception>

#include "platform/foundation/NSLog.h"

std::string BusAddress::describe() const {
  if (!address.empty())
    return type == G_BUS_TYPE_SYSTEM ? "system bus (private)" : "session bus (private)";
  return type == G_BUS_TYPE_SYSTEM ? "system bus" : "session bus";
}

namespace {

struct PendingConnection {
  BusConnected done;
  GCancellable* cancellable = nullptr;
  guint deadline = 0;
};

gboolean onDeadline(gpointer data) {
  auto* pending = static_cast<PendingConnection*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; otherwise finish
  // would try to remove a source that no longer exists.
  pending->deadline = 0;
  g_cancellable_cancel(pending->cancellable);
  return G_SOURCE_REMOVE;
}

void finish(PendingConnection* pending, GDBusConnection* connection, GError* error) {
  if (pending->deadline != 0) g_source_remove(pending->deadline);
  std::string reason;
  if (!connection) {
    reason = error && error->message ? error->message : "no connection";
    // The deadline is what cancels this cancellable, so GIO's general cancellation text is
    // replaced by the actual cause.
    if (g_cancellable_is_cancelled(pending->cancellable)) reason = "no answer before the deadline";
  } else {
    // A bus that goes away must not take the app with it.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
  }
  if (error) g_error_free(error);
  g_object_unref(pending->cancellable);
  // The callback is moved out and the state freed before the call, so a callback that throws leaks
  // nothing.
  BusConnected done = std::move(pending->done);
  delete pending;
  // An exception must not unwind through the GLib C frames that called this.
  try {
    done(connection, reason);
  } catch (const std::exception& e) {
    NSLog("desktop: handling a new bus connection failed: %@", std::string(e.what()));
  } catch (...) {
    NSLog("desktop: handling a new bus connection failed");
  }
}

void onBusGot(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_finish(result, &error);
  finish(static_cast<PendingConnection*>(data), connection, error);
}

void onAddressConnected(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
  finish(static_cast<PendingConnection*>(data), connection, error);
}

}  // namespace

void connectToBus(const BusAddress& bus, BusConnected done, std::chrono::milliseconds deadline) {
  auto* pending = new PendingConnection{std::move(done), g_cancellable_new(), 0};
  pending->deadline = g_timeout_add(static_cast<guint>(deadline.count()), onDeadline, pending);
  if (bus.address.empty()) {
    g_bus_get(bus.type, pending->cancellable, onBusGot, pending);
    return;
  }
  // For a plain address GDBus assumes neither role: these flags make it authenticate as the client
  // and register with the bus to get a unique name.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  g_dbus_connection_new_for_address(bus.address.c_str(), flags, nullptr, pending->cancellable,
                                    onAddressConnected, pending);
}
