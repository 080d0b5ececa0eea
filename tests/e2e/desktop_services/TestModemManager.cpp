#include "TestModemManager.h"

#include <future>
#include <stdexcept>

namespace {

constexpr const char* kModemManagerName = "org.freedesktop.ModemManager1";
constexpr const char* kManagerPath = "/org/freedesktop/ModemManager1";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kModem = "org.freedesktop.ModemManager1.Modem";
constexpr const char* kMessaging = "org.freedesktop.ModemManager1.Modem.Messaging";
constexpr const char* kSms = "org.freedesktop.ModemManager1.Sms";
// GDBus checks normal replies against the out-arguments declared here, which is why a wrong-typed
// answer has to take the way of replyRaw().
constexpr const char* kXml = R"(<node>
  <interface name="org.freedesktop.DBus.ObjectManager">
    <method name="GetManagedObjects"><arg type="a{oa{sa{sv}}}" direction="out"/></method>
    <signal name="InterfacesAdded"><arg type="o"/><arg type="a{sa{sv}}"/></signal>
    <signal name="InterfacesRemoved"><arg type="o"/><arg type="as"/></signal>
  </interface>
  <interface name="org.freedesktop.ModemManager1.Modem.Messaging">
    <method name="Create">
      <arg name="properties" type="a{sv}" direction="in"/>
      <arg name="path" type="o" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.ModemManager1.Sms">
    <method name="Send"/>
  </interface>
</node>)";

// A reply that GDBus would refuse to send for the declared out-arguments: built by hand.
void replyRaw(GDBusMethodInvocation* invocation, GVariant* body) {
  GDBusMessage* reply =
      g_dbus_message_new_method_reply(g_dbus_method_invocation_get_message(invocation));
  g_dbus_message_set_body(reply, body);
  g_dbus_connection_send_message(g_dbus_method_invocation_get_connection(invocation), reply,
                                 G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
  g_object_unref(reply);
  // The g_dbus_method_invocation_return_ functions take over the invocation; this way round them
  // has to drop the reference itself.
  g_object_unref(invocation);
}

}  // namespace

struct TestModemManager::State {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  // Service thread only.
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  std::vector<guint> registrations;
  // Invocations held for Answer::Never, so that their references can be dropped when the thread
  // ends.
  std::vector<GDBusMethodInvocation*> unanswered;
  // Numbers the message objects, SMS/0, SMS/1 and so on, so that no two share a path.
  int nextMessage = 0;
  // Any thread.
  mutable std::mutex mutex;
  // This and the two lists below are read and written with the mutex held once the thread runs.
  Behaviour behaviour;
  std::vector<Created> created;
  std::vector<std::string> sendCalls;

  // Frees only what the initialisers made; the connection and the node are released by the service
  // thread before it ends.
  ~State() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }

  // A copy, so that one method call works with one behaviour even if a test changes it meanwhile.
  Behaviour current() const {
    std::lock_guard lock(mutex);
    return behaviour;
  }

  GDBusInterfaceInfo* interface(const char* name) const {
    return g_dbus_node_info_lookup_interface(node, name);
  }

  // Has to run with the service context as the thread's default, since GDBus delivers an object's
  // calls to the context that was the default when it was registered. An id of 0 means failure.
  bool registerObject(const std::string& path, const char* name, std::string& error) {
    static const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};
    GError* failure = nullptr;
    guint id = g_dbus_connection_register_object(connection, path.c_str(), interface(name), &vtable,
                                                 this, nullptr, &failure);
    if (!id) {
      error = failure ? failure->message : "cannot register " + path;
      if (failure) g_error_free(failure);
      return false;
    }
    registrations.push_back(id);
    return true;
  }

  // Answers as the behaviour says; `value` is the good answer (consumed in every case).
  void answer(GDBusMethodInvocation* invocation, Answer how, GVariant* value) {
    // Takes a floating value as our own reference, so the unref at the end balances it whether or
    // not the chosen branch used the value.
    g_variant_ref_sink(value);
    switch (how) {
      case Answer::Succeed:
        g_dbus_method_invocation_return_value(invocation, value);
        break;
      case Answer::Fail:
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.ModemManager1.Error.Core.Failed", "the network refused");
        break;
      case Answer::WrongType:
        // None of the declared results is `(s)`, so this is the wrong type for each method.
        replyRaw(invocation, g_variant_new("(s)", "not what was asked"));
        break;
      case Answer::Never:
        // The caller hears nothing and has to run into its own deadline.
        unanswered.push_back(invocation);
        break;
    }
    g_variant_unref(value);
  }

  GVariant* managedObjects(bool messaging) {
    GVariantBuilder interfaces;
    g_variant_builder_init(&interfaces, G_VARIANT_TYPE("a{sa{sv}}"));
    g_variant_builder_add(&interfaces, "{s@a{sv}}", kModem,
                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    // Without messaging the modem is still listed, but with its Modem interface alone.
    if (messaging)
      g_variant_builder_add(&interfaces, "{s@a{sv}}", kMessaging,
                            g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    GVariantBuilder objects;
    g_variant_builder_init(&objects, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
    // Passing a builder to g_variant_builder_add or g_variant_new ends it, so neither builder
    // needs clearing.
    g_variant_builder_add(&objects, "{oa{sa{sv}}}", kModemPath, &interfaces);
    return g_variant_new("(a{oa{sa{sv}}})", &objects);
  }

  static void onMethodCall(GDBusConnection*, const gchar*, const gchar* path, const gchar*,
                           const gchar* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    const Behaviour behaviour = self->current();
    const std::string name = method;
    if (name == "GetManagedObjects") {
      self->answer(invocation, behaviour.list, self->managedObjects(behaviour.messaging));
    } else if (name == "Create") {
      GVariant* properties = g_variant_get_child_value(parameters, 0);
      // Stays empty when the property is absent or not a string. When found, `&s` points into
      // properties, which is therefore released only after the record is made.
      const char* number = "";
      const char* text = "";
      g_variant_lookup(properties, "number", "&s", &number);
      g_variant_lookup(properties, "text", "&s", &text);
      const std::string made =
          "/org/freedesktop/ModemManager1/SMS/" + std::to_string(self->nextMessage++);
      {
        // Recorded before the answer, so a caller that has its reply finds the message in
        // created(). A Create that is told to fail counts too: it leaves one entry here and no
        // Send.
        std::lock_guard lock(self->mutex);
        self->created.push_back({made, number, text});
      }
      g_variant_unref(properties);
      std::string error;
      // The message object exists before its path is answered, as the caller may call Send on it
      // at once.
      if (!self->registerObject(made, kSms, error)) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Test", error.c_str());
        return;
      }
      self->answer(invocation, behaviour.create, g_variant_new("(o)", made.c_str()));
    } else if (name == "Send") {
      {
        std::lock_guard lock(self->mutex);
        // The path is that of the message object called, so it equals the path of an entry in
        // created().
        self->sendCalls.push_back(path);
      }
      self->answer(invocation, behaviour.send, g_variant_new("()"));
    } else {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }
  }
};

TestModemManager::TestModemManager(const std::string& address, Behaviour behaviour)
    : state_(std::make_shared<State>()) {
  state_->behaviour = behaviour;
  std::promise<std::string> ready;
  auto started = ready.get_future();
  thread_ = std::thread([this, address, &ready] {
    std::string error;
    State& s = *state_;
    g_main_context_push_thread_default(s.context);
    GError* failure = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    s.connection =
        g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &failure);
    s.node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    if (!s.connection) {
      error = failure ? failure->message : "no connection";
    } else {
      g_dbus_connection_set_exit_on_close(s.connection, FALSE);
      if (s.registerObject(kManagerPath, kObjectManager, error) &&
          s.registerObject(kModemPath, kMessaging, error)) {
        GVariant* reply = g_dbus_connection_call_sync(
            s.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", kModemManagerName, 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
        guint result = 0;
        if (reply) {
          g_variant_get(reply, "(u)", &result);
          g_variant_unref(reply);
        }
        if (result != 1) error = "cannot own " + std::string(kModemManagerName);
      }
    }
    if (failure) g_error_free(failure);
    const bool ok = error.empty();
    ready.set_value(error);
    if (ok) g_main_loop_run(s.loop);
    // Calls left unanswered go with the connection.
    for (auto* invocation : s.unanswered) g_object_unref(invocation);
    s.unanswered.clear();
    if (s.connection) {
      for (guint id : s.registrations) g_dbus_connection_unregister_object(s.connection, id);
      g_dbus_connection_close_sync(s.connection, nullptr, nullptr);
      g_object_unref(s.connection);
    }
    while (g_main_context_iteration(s.context, FALSE)) {
    }
    if (s.node) g_dbus_node_info_unref(s.node);
    g_main_context_pop_thread_default(s.context);
  });
  const std::string error = started.get();
  if (!error.empty()) {
    thread_.join();
    throw std::runtime_error("TestModemManager: " + error);
  }
}

TestModemManager::~TestModemManager() {
  g_main_loop_quit(state_->loop);
  thread_.join();
}

std::string TestModemManager::uniqueName() const {
  const char* name = g_dbus_connection_get_unique_name(state_->connection);
  return name ? name : "";
}

// Runs the task on the service thread and returns when it is done. It relies on the loop running;
// otherwise the wait would not end.
void TestModemManager::onThread(std::function<void()> task) {
  struct Call {
    std::function<void()> task;
    std::promise<void> done;
  } call{std::move(task), {}};
  auto finished = call.done.get_future();
  g_main_context_invoke(
      state_->context,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->task();
        c->done.set_value();
        // Runs once only: `call` lives on the waiting caller's stack and is gone after that.
        return G_SOURCE_REMOVE;
      },
      &call);
  finished.wait();
}

// Applies from the next method call on; one already being handled keeps the copy it took.
void TestModemManager::setSendAnswer(Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->behaviour.send = answer;
}

// The behaviour changes before the signal goes out, so a listing requested in response agrees with
// it. The lock is released before onThread(): a method call ahead of the task would otherwise
// block on the mutex while this thread waits for it.
void TestModemManager::setMessaging(bool offered) {
  {
    std::lock_guard lock(state_->mutex);
    state_->behaviour.messaging = offered;
  }
  onThread([this, offered] {
    GVariant* parameters;
    if (offered) {
      GVariantBuilder interfaces;
      g_variant_builder_init(&interfaces, G_VARIANT_TYPE("a{sa{sv}}"));
      g_variant_builder_add(&interfaces, "{s@a{sv}}", kMessaging,
                            g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
      parameters = g_variant_new("(oa{sa{sv}})", kModemPath, &interfaces);
    } else {
      // `^as` reads a null-terminated array of strings.
      const char* removed[] = {kMessaging, nullptr};
      parameters = g_variant_new("(o^as)", kModemPath, removed);
    }
    g_dbus_connection_emit_signal(state_->connection, nullptr, kManagerPath, kObjectManager,
                                  offered ? "InterfacesAdded" : "InterfacesRemoved", parameters,
                                  nullptr);
    // Flushed so that the signal has left this connection when setMessaging() returns.
    g_dbus_connection_flush_sync(state_->connection, nullptr, nullptr);
  });
}

// A copy in the order of the Create calls, which later calls do not change.
std::vector<TestModemManager::Created> TestModemManager::created() const {
  std::lock_guard lock(state_->mutex);
  return state_->created;
}

std::vector<std::string> TestModemManager::sendCalls() const {
  std::lock_guard lock(state_->mutex);
  return state_->sendCalls;
}
