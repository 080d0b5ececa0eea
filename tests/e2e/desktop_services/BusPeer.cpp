/*
 * Drives one GDBus connection from the test's thread. Outgoing calls block in call(), while
 * watched signals and served method calls arrive as callbacks in context_. GDBus delivers a
 * callback to the context that was the thread default at subscription or registration, so
 * watchSignals() and serve() push context_ around those steps. The callbacks then wait until
 * context_ is iterated, as pumpUntil() does.
 */
#include "BusPeer.h"

#include <stdexcept>
#include <thread>

#include "platform/foundation/RunLoop.h"

BusPeer::BusPeer(const std::string& address) {
  context_ = g_main_context_new();
  GError* error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  connection_ =
      g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
  // A throwing constructor gets no destructor run, so context_ is released here, and the message
  // is copied before the error that holds it is freed.
  if (!connection_) {
    std::string text = error ? error->message : "?";
    if (error) g_error_free(error);
    g_main_context_unref(context_);
    throw std::runtime_error("BusPeer: cannot connect: " + text);
  }
  // With exit-on-close set, GDBus would end the whole test process when the private bus goes away.
  g_dbus_connection_set_exit_on_close(connection_, FALSE);
}

// Handlers are deleted after the context has been drained, because registered objects hold raw
// pointers to them as callback data.
BusPeer::~BusPeer() {
  for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, id);
  for (guint id : registrations_) g_dbus_connection_unregister_object(connection_, id);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  // What the connection still had queued for this context is dropped with it.
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_unref(context_);
  for (auto& s : signals_) g_variant_unref(s.parameters);
  for (auto* node : nodes_) g_dbus_node_info_unref(node);
  for (auto* handler : handlers_) delete handler;
}

std::string BusPeer::uniqueName() const {
  const char* name = g_dbus_connection_get_unique_name(connection_);
  return name ? name : "";
}

// A floating `parameters` is consumed, and null means no arguments. The wait does not iterate
// context_, so calling a method that a peer serves on this same thread would block until the
// timeout. `error` is written on failure and otherwise keeps its old text.
GVariant* BusPeer::call(const std::string& destination, const std::string& path,
                        const std::string& interface, const std::string& method,
                        GVariant* parameters, std::string* error, int timeoutMs) {
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, destination.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters,
      nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &failure);
  if (failure) {
    if (error) *error = failure->message;
    g_error_free(failure);
  }
  return reply;
}

void BusPeer::emit(const std::string& destination, const std::string& path,
                   const std::string& interface, const std::string& member, GVariant* parameters) {
  g_dbus_connection_emit_signal(connection_, destination.empty() ? nullptr : destination.c_str(),
                                path.c_str(), interface.c_str(), member.c_str(), parameters,
                                nullptr);
  // Emitting just queues the message; the flush waits until it has been written out, so no pumping
  // is needed to send it.
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

// A failed call counts as "no owner", which lets a wait loop poll this while a service starts.
bool BusPeer::nameHasOwner(const std::string& name) {
  GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", name.c_str()));
  if (!reply) return false;
  // "(b)" stores a gboolean, which is as wide as an int; a C++ bool here would be overrun.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Runs on the thread that iterates context_. The parameters are borrowed for the callback, so the
// extra reference keeps them until the destructor drops it.
void BusPeer::onSignal(GDBusConnection*, const gchar* sender, const gchar* path,
                       const gchar* interface, const gchar* member, GVariant* parameters,
                       gpointer data) {
  auto* self = static_cast<BusPeer*>(data);
  self->signals_.push_back(
      {sender ? sender : "", path, interface, member, g_variant_ref(parameters)});
}

void BusPeer::watchSignals(const std::string& interface) {
  g_main_context_push_thread_default(context_);
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(
      connection_, nullptr, interface.c_str(), nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      onSignal, this, nullptr));
  g_main_context_pop_thread_default(context_);
  // The match rule is in place on the bus once a call made after it has come back.
  GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetId", nullptr);
  if (reply) g_variant_unref(reply);
}

// Both return functions consume the invocation, so exactly one of them must run. A reply has to be
// a tuple, such as "(u)".
void BusPeer::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer data) {
  auto* handler = static_cast<MethodHandler*>(data);
  GVariant* reply = (*handler)(method, parameters);
  if (reply)
    g_dbus_method_invocation_return_value(invocation, reply);
  else
    g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Test.Failed",
                                               "the test service refused");
}

// The object is registered before the name is requested, so a caller that sees the name owned
// finds the object there.
bool BusPeer::serve(const std::string& name, const std::string& path, const std::string& xml,
                    MethodHandler handler) {
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), &error);
  if (!node) {
    if (error) g_error_free(error);
    return false;
  }
  nodes_.push_back(node);
  // On the heap, the handler keeps its address while handlers_ grows; GDBus holds that pointer.
  auto* stored = new MethodHandler(std::move(handler));
  handlers_.push_back(stored);
  static const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};
  g_main_context_push_thread_default(context_);
  // Just the first interface in the XML is exported, so the XML must describe at least one.
  guint id = g_dbus_connection_register_object(connection_, path.c_str(), node->interfaces[0],
                                               &vtable, stored, nullptr, &error);
  g_main_context_pop_thread_default(context_);
  if (!id) {
    if (error) g_error_free(error);
    return false;
  }
  registrations_.push_back(id);
  GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "RequestName", g_variant_new("(su)", name.c_str(), 4u /* do not queue */));
  if (!reply) return false;
  guint result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  // If another connection holds the name, the result is 3 and this is false, though the object
  // stays registered until the destructor.
  return result == 1;  // primary owner
}

// `done` is tested before the deadline, so a condition that already holds succeeds even with a
// zero timeout. A slow `done` can overrun the timeout, as the clock is read between passes.
bool BusPeer::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(context_, FALSE)) {
    }
    RunLoop::main().drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Iterates no peer context, so a service played by a BusPeer does not answer during this wait.
// With a `done` that stays false it simply runs the main loop for the given time.
bool pumpMainUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    RunLoop::main().drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
