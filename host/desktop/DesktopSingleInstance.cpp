#include "host/desktop/DesktopSingleInstance.h"

#include "host/desktop/BusText.h"

// Not in the anonymous namespace: DesktopSingleInstance::State, of external linkage, holds an
// Inbox, and once this file is compiled as part of a larger unit a member of internal linkage
// there is an error.
namespace desktop_single_instance_detail {

// What the filter hands to the GLib thread: the call, for whoever still takes actions.
struct Inbox {
  std::string objectPath;
  GDBusConnection* connection = nullptr;  // owned
  std::function<std::string(const DesktopSingleInstance::ActionCall&)> take;
  ~Inbox() {
    if (connection) g_object_unref(connection);
  }
};

}  // namespace desktop_single_instance_detail

namespace {

// A later launch's URLs are outside input; past this many, the rest are dropped.
constexpr int kMaxURLsPerLaunch = 16;
// Action names are a word; a longer one is shown in part.
constexpr std::size_t kActionNameLimit = 64;

using desktop_single_instance_detail::Inbox;

struct Delivery {
  std::weak_ptr<Inbox> inbox;
  GDBusMessage* message;  // owned
};

bool isActionCall(GDBusMessage* message) {
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return false;
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  if (!interface || !member) return false;
  const std::string i = interface, m = member;
  return (i == "org.freedesktop.Application" && m == "ActivateAction") ||
         (i == "org.gtk.Actions" && m == "Activate");
}

// GLib thread: reads the call, hands it on and answers it.
gboolean deliver(gpointer data) {
  std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
  auto inbox = delivery->inbox.lock();
  GDBusMessage* message = delivery->message;
  if (inbox && inbox->take) {
    DesktopSingleInstance::ActionCall call;
    GVariant* body = g_dbus_message_get_body(message);
    GVariant* parameter = nullptr;
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(sava{sv})"))) {
      call.malformed = std::string("an action call with arguments ") +
                       (body ? g_variant_get_type_string(body) : "()") + " instead of (sava{sv})";
    } else {
      const char* name = nullptr;
      GVariant* parameters = nullptr;
      g_variant_get(body, "(&s@av@a{sv})", &name, &parameters, nullptr);
      call.name = boundedText(name, kActionNameLimit + 1);
      const gsize count = g_variant_n_children(parameters);
      if (count > 1)
        call.malformed = "an action call with " + std::to_string(count) + " parameters";
      if (count == 1) {
        GVariant* box = g_variant_get_child_value(parameters, 0);
        parameter = g_variant_get_variant(box);
        g_variant_unref(box);
      }
      g_variant_unref(parameters);
      call.parameter = parameter;
    }
    std::string error;
    try {
      error = inbox->take(call);
    } catch (const std::exception& e) {
      error = std::string("the action failed: ") + e.what();
    }
    if (parameter) g_variant_unref(parameter);
    if (!(g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
      GDBusMessage* reply =
          error.empty() ? g_dbus_message_new_method_reply(message)
                        : g_dbus_message_new_method_error_literal(
                              message, "org.freedesktop.DBus.Error.InvalidArgs", error.c_str());
      g_dbus_connection_send_message(inbox->connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                     nullptr, nullptr);
      g_object_unref(reply);
    }
  }
  g_object_unref(message);
  return G_SOURCE_REMOVE;
}

// GDBus's worker thread: action calls to the application's object go to the GLib thread, and
// never reach GApplication.
GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming || !isActionCall(message)) return message;
  auto inbox = static_cast<std::weak_ptr<Inbox>*>(data)->lock();
  const char* path = g_dbus_message_get_path(message);
  if (!inbox || !path || inbox->objectPath != path) return message;
  g_idle_add(deliver, new Delivery{inbox, message});  // takes over the filter's reference
  return nullptr;
}

void deleteWeakInbox(gpointer data) {
  delete static_cast<std::weak_ptr<Inbox>*>(data);
}

// The object path GApplication exports for an id: "/" and the id with its dots as slashes, a
// dash as an underscore, and an underscore before an element that starts with a digit.
std::string objectPathOf(const std::string& id) {
  std::string path = "/";
  for (char c : id) {
    if (c == '.') {
      path += '/';
      continue;
    }
    if (path.back() == '/' && c >= '0' && c <= '9') path += '_';
    path += c == '-' ? '_' : c;
  }
  return path;
}

}  // namespace

struct DesktopSingleInstance::State {
  std::string applicationId;
  GApplication* application = nullptr;
  Callbacks callbacks;
  std::shared_ptr<Inbox> inbox;
  guint filter = 0;

  static void onOpen(GApplication*, GFile** files, gint count, gchar*, gpointer data) {
    auto* self = static_cast<State*>(data);
    for (gint i = 0; i < count && i < kMaxURLsPerLaunch; ++i) {
      gchar* uri = g_file_get_uri(files[i]);
      if (!uri) continue;
      std::string url(uri);
      g_free(uri);
      if (self->callbacks.opened) self->callbacks.opened(url);
    }
  }
  static void onActivate(GApplication*, gpointer data) {
    auto* self = static_cast<State*>(data);
    if (self->callbacks.activated) self->callbacks.activated();
  }
};

DesktopSingleInstance::DesktopSingleInstance(std::string applicationId)
    : state_(std::make_unique<State>()) {
  state_->applicationId = std::move(applicationId);
}

DesktopSingleInstance::~DesktopSingleInstance() {
  if (state_->inbox) {
    if (state_->filter) g_dbus_connection_remove_filter(state_->inbox->connection, state_->filter);
    state_->inbox->take = nullptr;
  }
  if (state_->application) {
    g_signal_handlers_disconnect_by_data(state_->application, state_.get());
    g_object_unref(state_->application);
  }
}

DesktopSingleInstance::Claim DesktopSingleInstance::claim(const std::vector<std::string>& urls,
                                                          Callbacks callbacks) {
  if (!g_application_id_is_valid(state_->applicationId.c_str()))
    return {Role::Alone, "the application id " + state_->applicationId + " is not valid"};
  state_->callbacks = std::move(callbacks);
  // GApplication registers on the shared session connection. The filter goes on it first: an
  // activation that started this process waits on the bus and arrives as soon as the name is ours.
  if (GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(session, FALSE);
    state_->inbox = std::make_shared<Inbox>();
    state_->inbox->objectPath = objectPathOf(state_->applicationId);
    state_->inbox->connection = session;
    state_->inbox->take = [this](const ActionCall& call) {
      return state_->callbacks.action ? state_->callbacks.action(call)
                                      : std::string("no actions here");
    };
    state_->filter = g_dbus_connection_add_filter(
        session, filter, new std::weak_ptr<Inbox>(state_->inbox), deleteWeakInbox);
  }
  state_->application =
      g_application_new(state_->applicationId.c_str(), G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(state_->application, "open", G_CALLBACK(&State::onOpen), state_.get());
  g_signal_connect(state_->application, "activate", G_CALLBACK(&State::onActivate), state_.get());
  GError* error = nullptr;
  if (!g_application_register(state_->application, nullptr, &error)) {
    std::string why = error ? error->message : "cannot register";
    if (error) g_error_free(error);
    return {Role::Alone, why};
  }
  GDBusConnection* bus = g_application_get_dbus_connection(state_->application);
  // GApplication goes on without a bus as a lone instance, quietly: the caller says so.
  if (!bus) return {Role::Alone, "no session bus"};
  if (!g_application_get_is_remote(state_->application)) return {Role::Primary, {}};
  if (urls.empty()) {
    g_application_activate(state_->application);
  } else {
    std::vector<GFile*> files;
    for (const auto& url : urls) files.push_back(g_file_new_for_uri(url.c_str()));
    g_application_open(state_->application, files.data(), static_cast<gint>(files.size()), "");
    for (auto* f : files) g_object_unref(f);
  }
  // The calls are sent without waiting for their answers: on the wire before this one ends.
  if (!g_dbus_connection_flush_sync(bus, nullptr, &error)) {
    std::string why = error ? error->message : "cannot reach the running instance";
    if (error) g_error_free(error);
    return {Role::HandedOver, why};
  }
  return {Role::HandedOver, {}};
}
