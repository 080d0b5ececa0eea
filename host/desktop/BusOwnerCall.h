#pragma once
// A method call to the process that owns a service's name, made to its unique name so that the
// call cannot reach a newer owner, and whose reply is accepted only from that unique name: GDBus
// pairs a reply with its call by serial alone, so a reply from anyone else is refused here.
// GLib thread only.
#include <gio/gio.h>

#include <functional>
#include <string>

// On the GLib thread, once: the reply's body (null for an empty one; owned by the reply, valid
// during the call) and an empty error, or a null body and a one-line error (bounded text).
using BusOwnerReply = std::function<void(GVariant* body, const std::string& error)>;

// `parameters` (a tuple, or null) is consumed when floating. A cancelled call answers too.
void callBusOwner(GDBusConnection* connection, const std::string& owner, const std::string& path,
                  const char* interface, const char* method, GVariant* parameters, int timeoutMs,
                  GCancellable* cancellable, BusOwnerReply reply);
