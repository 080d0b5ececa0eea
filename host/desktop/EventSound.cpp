#include "host/desktop/EventSound.h"

#include <canberra.h>

#include <mutex>
#include <string>

#include "host/desktop/GLibThread.h"
#include "platform/foundation/NSLog.h"

struct EventSound::Core {
  DesktopIdentity identity;

  // GLib thread only.
  ca_context* context = nullptr;
  bool stopped = false;
  std::uint32_t nextId = 1;

  // Any thread, under mutex.
  mutable std::mutex mutex;
  std::string reason = "not started";
  std::uint64_t played = 0;
  std::uint64_t failed = 0;
  bool failureLogged = false;

  ~Core() {
    if (context) ca_context_destroy(context);
  }

  void open() {
    if (stopped) return;
    int result = ca_context_create(&context);
    if (result == CA_SUCCESS) {
      ca_context_change_props(context, CA_PROP_APPLICATION_NAME, identity.displayName.c_str(),
                              CA_PROP_APPLICATION_ID, identity.desktopEntry.c_str(),
                              CA_PROP_APPLICATION_ICON_NAME, identity.iconName.c_str(), nullptr);
      result = ca_context_open(context);
    }
    if (result != CA_SUCCESS) {
      if (context) ca_context_destroy(context);
      context = nullptr;
      fail(std::string("no sound output: ") + ca_strerror(result));
      return;
    }
    std::lock_guard lock(mutex);
    reason.clear();
  }

  // One line for the first failure of a run of them: a desktop without sound stays quiet.
  void fail(const std::string& why) {
    bool log;
    {
      std::lock_guard lock(mutex);
      reason = why;
      log = !failureLogged;
      failureLogged = true;
    }
    if (log) NSLog("event sound: %@; sounds are not played", why);
  }

  void play() {
    if (!context) return;
    ca_proplist* properties = nullptr;
    if (ca_proplist_create(&properties) != CA_SUCCESS) return;
    ca_proplist_sets(properties, CA_PROP_EVENT_ID, EventSound::kEventId);
    ca_proplist_sets(properties, CA_PROP_EVENT_DESCRIPTION, "Message received");
    // A new sound for each: several in a row all play.
    int result = ca_context_play_full(context, nextId++, properties, onFinished, this);
    ca_proplist_destroy(properties);
    if (result != CA_SUCCESS) finished(result);
  }

  // libcanberra's own thread, or the GLib thread when play refused at once. The context (and so
  // this callback) is gone before the core is: close() destroys it first.
  static void onFinished(ca_context*, std::uint32_t, int result, void* data) {
    static_cast<Core*>(data)->finished(result);
  }

  void finished(int result) {
    if (result == CA_SUCCESS) {
      std::lock_guard lock(mutex);
      ++played;
      reason.clear();
      failureLogged = false;
      return;
    }
    if (result == CA_ERROR_CANCELED) return;
    {
      std::lock_guard lock(mutex);
      ++failed;
    }
    fail(std::string("playing \"") + EventSound::kEventId + "\" failed: " + ca_strerror(result));
  }

  void close() {
    stopped = true;
    // Waits for libcanberra's thread: no callback runs after this.
    if (context) ca_context_destroy(context);
    context = nullptr;
    std::lock_guard lock(mutex);
    reason = "stopped";
  }
};

EventSound::EventSound(GLibThread& glib, DesktopIdentity identity)
    : glib_(glib), core_(std::make_shared<Core>()) {
  core_->identity = std::move(identity);
}

EventSound::~EventSound() {
  stop();
}

void EventSound::start() {
  glib_.post([core = core_] { core->open(); });
}

void EventSound::stop() {
  glib_.post([core = core_] { core->close(); });
}

void EventSound::play(const Presentation&) {
  // Every system sound the app plays (a beep, a vibration) is one event on a desktop.
  glib_.post([core = core_] { core->play(); });
}

nlohmann::json EventSound::state() const {
  std::lock_guard lock(core_->mutex);
  nlohmann::json state = {{"available", core_->reason.empty()},
                          {"played", core_->played},
                          {"failed", core_->failed},
                          {"event", kEventId}};
  if (!core_->reason.empty()) state["reason"] = core_->reason;
  return state;
}
