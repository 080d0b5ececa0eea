#include "host/desktop/DesktopSingleInstance.h"

#include <gio/gio.h>

namespace {

// A later launch's URLs are outside input; past this many, the rest are dropped.
constexpr int kMaxURLsPerLaunch = 16;

}  // namespace

struct DesktopSingleInstance::State {
  std::string applicationId;
  GApplication* application = nullptr;
  Callbacks callbacks;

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
