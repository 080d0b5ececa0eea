/*
 * Sends one method call to a given bus name and reduces every outcome to a reply body or a line of
 * error text. callBusOwner builds the message itself and uses the message-level API because that
 * returns the whole reply, whose sender onReply compares with the name kept in PendingCall. The
 * PendingCall passes through GIO as a raw pointer and is owned by onReply once that runs.
 */
#include "host/desktop/BusOwnerCall.h"

#include <exception>
#include <memory>

#include "host/desktop/BusText.h"
#include "platform/foundation/NSLog.h"

namespace {

// Texts from the bus, in log lines and state.
constexpr std::size_t kQuotedBytes = 200;

struct PendingCall {
  std::string callee;  // the unique name the call went to: the only one that may answer
  BusOwnerReply reply;
};

std::string quoted(const char* text) {
  return boundedText(text ? text : "", kQuotedBytes);
}

void onReply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  GDBusMessage* reply =
      g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
  std::string failure;
  GVariant* body = nullptr;
  // Timeouts, cancellation and a closed connection give no message at all, only a GError. The
  // sender is checked before the message type, so an error sent by another process is not reported
  // as the callee's own.
  if (!reply) {
    failure = quoted(error ? error->message : "no reply");
  } else if (g_strcmp0(g_dbus_message_get_sender(reply), pending->callee.c_str()) != 0) {
    failure = "a reply from " + quoted(g_dbus_message_get_sender(reply)) + " instead of " +
              pending->callee;
  } else if (g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_ERROR) {
    // To GIO an error reply is a delivered message and leaves `error` unset, so its text has to be
    // extracted here.
    GError* remote = nullptr;
    g_dbus_message_to_gerror(reply, &remote);
    failure = quoted(remote ? remote->message : "an error");
    if (remote) g_error_free(remote);
  } else if (g_dbus_message_get_message_type(reply) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) {
    failure = "no method return";
  } else {
    // The body is borrowed from the reply, which is why the reply is released only after the
    // callback has returned.
    body = g_dbus_message_get_body(reply);
  }
  if (error) g_error_free(error);
  try {
    pending->reply(body, failure);
  } catch (const std::exception& e) {
    NSLog("desktop: handling a reply from %@ failed: %@", pending->callee, std::string(e.what()));
  } catch (...) {
    NSLog("desktop: handling a reply from %@ failed", pending->callee);
  }
  if (reply) g_object_unref(reply);
}

}  // namespace

void callBusOwner(GDBusConnection* connection, const std::string& owner, const std::string& path,
                  const char* interface, const char* method, GVariant* parameters, int timeoutMs,
                  GCancellable* cancellable, BusOwnerReply reply) {
  GDBusMessage* message =
      g_dbus_message_new_method_call(owner.c_str(), path.c_str(), interface, method);
  if (parameters) g_dbus_message_set_body(message, parameters);
  auto* pending = new PendingCall{owner, std::move(reply)};
  g_dbus_connection_send_message_with_reply(connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                            timeoutMs, nullptr, cancellable, onReply, pending);
  // Sending does not take over the caller's reference to the message, so it is dropped here.
  g_object_unref(message);
}
