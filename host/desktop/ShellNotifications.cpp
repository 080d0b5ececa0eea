#include "host/desktop/ShellNotifications.h"

#include <memory>

#include "host/desktop/BusConnection.h"
#include "host/desktop/NotificationActivation.h"
#include "platform/foundation/NSLog.h"

namespace {

constexpr const char* kShellPath = "/org/gtk/Notifications";
constexpr const char* kShellInterface = "org.gtk.Notifications";

using Failed = std::function<void(const std::string&)>;

void answered(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes back the callback allocated for the call, so each way out of this function frees it.
  std::unique_ptr<Failed> failed(static_cast<Failed*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  if (!error) return;
  std::string why = error->message ? error->message : "no reply";
  g_error_free(error);
  // The callback may be empty, and calling an empty std::function throws, which must not happen
  // inside a GLib callback.
  if (failed && *failed) (*failed)(why);
}

}  // namespace

void ShellNotifications::add(GDBusConnection* connection, const DesktopIdentity& identity,
                             const std::string& id, const std::string& body,
                             const std::string& target, Failed failed) {
  GVariantBuilder fields;
  g_variant_builder_init(&fields, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&fields, "{sv}", "title",
                        g_variant_new_string(identity.displayName.c_str()));
  g_variant_builder_add(&fields, "{sv}", "body", g_variant_new_string(body.c_str()));
  GIcon* icon = g_themed_icon_new(identity.iconName.c_str());
  if (GVariant* serialized = g_icon_serialize(icon)) {
    g_variant_take_ref(serialized);
    g_variant_builder_add(&fields, "{sv}", "icon", serialized);
    g_variant_unref(serialized);
  }
  g_object_unref(icon);
  const std::string action = std::string("app.") + NotificationActivation::kAction;
  g_variant_builder_add(&fields, "{sv}", "default-action", g_variant_new_string(action.c_str()));
  g_variant_builder_add(&fields, "{sv}", "default-action-target",
                        g_variant_new_string(target.c_str()));
  g_dbus_connection_call(
      connection, kName, kShellPath, kShellInterface, "AddNotification",
      g_variant_new("(ssa{sv})", identity.applicationId.c_str(), id.c_str(), &fields), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, answered, new Failed(std::move(failed)));
}

void ShellNotifications::remove(GDBusConnection* connection, const DesktopIdentity& identity,
                                const std::string& id) {
  g_dbus_connection_call(connection, kName, kShellPath, kShellInterface, "RemoveNotification",
                         g_variant_new("(ss)", identity.applicationId.c_str(), id.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, answered,
                         new Failed([](const std::string& why) {
                           // The shell may have let it go already (a person closed it).
                           NSLog("desktop notifications: withdrawing a notification failed: %@",
                                 why);
                         }));
}
