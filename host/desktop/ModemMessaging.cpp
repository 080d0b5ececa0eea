#include "host/desktop/ModemMessaging.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/desktop/BusOwnerCall.h"
#include "host/desktop/BusText.h"
#include "host/desktop/GLibThread.h"
#include "host/desktop/RefusalLog.h"
#include "host/desktop/WeakCore.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/MFMessageComposeViewController.h"
#include "platform/uikit/UIApplication.h"

namespace {

constexpr const char* kManagerName = "org.freedesktop.ModemManager1";
constexpr const char* kManagerPath = "/org/freedesktop/ModemManager1";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kMessaging = "org.freedesktop.ModemManager1.Modem.Messaging";
constexpr const char* kSms = "org.freedesktop.ModemManager1.Sms";
// A machine has a modem or two: a manager that lists more objects than these is read no further.
constexpr std::size_t kObjectLimit = 256;
constexpr std::size_t kInterfaceLimit = 64;
constexpr std::size_t kModemLimit = 8;
// What a message may be, whoever hands it over: the composer bounds its fields already.
constexpr std::size_t kRecipientLimit = 32;
constexpr std::size_t kRecipientBytes = 256;
constexpr std::size_t kBodyBytes = 256 * 1024;

// Whether a list of interfaces (a{sa{sv}} or as) names the messaging interface; only the first
// kInterfaceLimit are looked at.
bool namesMessaging(GVariant* list) {
  // The callers check the type of the whole message first; reading a name from an item of another
  // type would be a GLib error.
  const gsize count = std::min<gsize>(g_variant_n_children(list), kInterfaceLimit);
  for (gsize i = 0; i < count; ++i) {
    GVariant* item = g_variant_get_child_value(list, i);
    // Both branches yield a reference of their own, a dictionary entry's key or the item itself,
    // so one unref below fits either.
    GVariant* name = g_variant_is_of_type(item, G_VARIANT_TYPE_DICT_ENTRY)
                         ? g_variant_get_child_value(item, 0)
                         : g_variant_ref(item);
    // Compared before the unrefs, because the string belongs to `name`.
    const bool match = g_strcmp0(g_variant_get_string(name, nullptr), kMessaging) == 0;
    g_variant_unref(name);
    g_variant_unref(item);
    if (match) return true;
  }
  return false;
}

// Why a message cannot go as it is; empty when it can.
std::string refusal(const std::vector<std::string>& recipients, const std::string& body) {
  if (recipients.empty()) return "no recipient";
  // The text spells out kRecipientLimit, so the two change together.
  if (recipients.size() > kRecipientLimit) return "more than 32 recipients";
  // Only size and encoding are checked, not the form of a number. With a length given,
  // g_utf8_validate also refuses embedded NUL bytes, so the later c_str() calls cannot cut a
  // recipient short.
  for (const auto& recipient : recipients)
    if (recipient.empty() || recipient.size() > kRecipientBytes ||
        !g_utf8_validate(recipient.data(), static_cast<gssize>(recipient.size()), nullptr))
      return "a recipient is no phone number";
  // An empty text passes, and so does one of exactly 262144 bytes; one byte more is refused.
  if (body.size() > kBodyBytes) return "the text is too long";
  if (!g_utf8_validate(body.data(), static_cast<gssize>(body.size()), nullptr))
    return "the text is not UTF-8";
  return {};
}

}  // namespace

struct ModemMessaging::Core : std::enable_shared_from_this<ModemMessaging::Core> {
  using Weak = WeakCore<Core>;

  Options options;
  Availability onChange;     // main thread
  bool mainStopped = false;  // main thread

  // A body (null for an empty reply) and no error, or an error.
  using Reply = std::function<void(GVariant* body, const std::string& error)>;
  // One send to all its recipients. It lives in `jobs` from send() to finish(), and callbacks hold
  // its id instead of a pointer, as it may have ended before they run.
  struct Job {
    std::vector<std::string> recipients;
    std::string body;
    ComposerDialog::SendDone done;
    // Chosen once in send(); modems that come later do not change it.
    std::string modem;
    std::size_t next = 0;  // the recipient whose message is on its way
    // Shared by all calls of the job, so that finish() can cancel whichever is under way.
    GCancellable* cancellable = nullptr;
    // GLib source id of the timer over the whole job, or 0 when there is none to remove.
    guint deadline = 0;
  };

  // --- GLib thread only ---
  GDBusConnection* connection = nullptr;
  guint watch = 0;
  guint subscription = 0;
  bool stopped = false;
  std::string owner;             // unique name of the manager now; empty when none
  std::uint64_t generation = 0;  // of the owner: a reply meant for an earlier one is dropped
  std::set<std::string> modems;  // paths of the modems that offer messaging
  std::map<std::uint64_t, Job> jobs;
  std::uint64_t nextJob = 1;
  // A peer that floods the bus with bad signals gets a few lines a minute, with a count.
  RefusalLog refusals;
  bool limitLogged = false;
  std::optional<bool> reported;  // the availability last posted to the main thread

  // --- any thread, under mutex ---
  mutable std::mutex mutex;
  std::string reason = "not started";
  // Copies for state(), which may run on any thread while `owner` and `modems` change without a
  // lock on the GLib thread.
  std::string shownOwner;
  std::vector<std::string> shownModems;
  std::uint64_t sent = 0, failed = 0;

  // --- start and stop (GLib thread) ---

  void connect() {
    std::weak_ptr<Core> weak = weak_from_this();
    connectToBus(options.bus, [weak](GDBusConnection* c, const std::string& error) {
      auto self = weak.lock();
      if (!self || self->stopped) {
        if (c) g_object_unref(c);
        return;
      }
      self->connected(c, error);
    });
  }

  void connected(GDBusConnection* c, const std::string& error) {
    // Nothing is watched without a bus, so this reason stays until close().
    if (!c) return update("no " + options.bus.describe() + " (" + error + ")");
    connection = c;
    // Every sender is heard and checked against the owner, so that a signal sent straight to
    // this connection by anyone else is refused too.
    subscription = g_dbus_connection_signal_subscribe(
        connection, nullptr, kObjectManager, nullptr, kManagerPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onSignal, Weak::of(weak_from_this()), Weak::release);
    // Watched after subscribing: the modem list is requested once the name appears, and a modem
    // added while that list is on its way is then already heard.
    watch = g_bus_watch_name_on_connection(connection, kManagerName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                           onAppeared, onVanished, Weak::of(weak_from_this()),
                                           Weak::release);
  }

  void close() {
    // The destructor posts a close() even after stop() has; the second one ends here.
    if (stopped) return;
    std::vector<std::uint64_t> open;
    // The ids are copied first because finish() erases from `jobs`, which would break a loop
    // running over it.
    for (const auto& [id, job] : jobs) open.push_back(id);
    // Each open job still gets its result, as a failure, before the connection goes.
    for (auto id : open) finish(id, "the desktop session ended");
    stopped = true;
    if (watch) g_bus_unwatch_name(watch);
    watch = 0;
    // Needs the connection, so it comes before the unref below.
    if (subscription) g_dbus_connection_signal_unsubscribe(connection, subscription);
    subscription = 0;
    if (connection) g_object_unref(connection);
    connection = nullptr;
    std::lock_guard lock(mutex);
    reason = "stopped";
    shownOwner.clear();
    shownModems.clear();
  }

  // --- what can send (GLib thread) ---

  // Tells state, the log (once a change, unless `quiet`) and the main thread what the modems are
  // now; `why` is the reason nothing can send, or empty to work it out from the modems.
  void update(std::string why = {}, bool quiet = false) {
    if (why.empty() && owner.empty()) why = "no modem manager on the " + options.bus.describe();
    // Past this line an empty `why` means `modems` has an entry, which the log line below relies
    // on when it reads the first one.
    if (why.empty() && modems.empty()) why = "the modem manager has no modem that sends messages";
    const bool available = why.empty();
    bool changed;
    {
      std::lock_guard lock(mutex);
      // `reason` starts as "not started", so the first outcome counts as a change and is logged
      // unless `quiet`.
      changed = reason != why;
      reason = why;
      shownOwner = owner;
      shownModems.assign(modems.begin(), modems.end());
    }
    if (changed && available)
      NSLog("modem: text messages go out through %@ on the %@", *modems.begin(),
            options.bus.describe());
    else if (changed && !quiet)
      NSLog("modem: %@; text messages cannot be sent", why);
    // An unset `reported` equals neither value, so the first call posts even when the answer is
    // false. Later calls post only when it flips, however often the reason's wording changes.
    if (reported == available) return;
    reported = available;
    std::weak_ptr<Core> weak = weak_from_this();
    RunLoop::main().post([weak, available] {
      auto self = weak.lock();
      // `mainStopped` is tested when the task runs, not when it is posted: a change still queued
      // when stop() restores the setting must not overwrite it.
      if (self && !self->mainStopped && self->onChange) self->onChange(available);
    });
  }

  static void onAppeared(GDBusConnection*, const gchar*, const gchar* nameOwner, gpointer data) {
    auto self = Weak::lock(data);
    if (!self || !nameOwner) return;
    self->owner = nameOwner;
    // If the manager restarts before its list arrives, the generation goes from 1 to 2, and the
    // late reply that captured 1 is ignored instead of filling the new owner's list.
    const auto generation = ++self->generation;
    self->modems.clear();
    // A restarted manager makes sending unavailable until its list is read. This passing state is
    // not logged.
    self->update("reading the modem manager's modems", true);
    self->call(kManagerPath, kObjectManager, "GetManagedObjects", nullptr, kBusCallTimeoutMs,
               nullptr, [core = self.get(), generation](GVariant* body, const std::string& error) {
                 // The raw pointer holds because call() runs the reply only while it has Core
                 // locked.
                 if (generation == core->generation) core->managedObjects(body, error);
               });
  }

  static void onVanished(GDBusConnection*, const gchar*, gpointer data) {
    auto self = Weak::lock(data);
    if (!self) return;
    self->owner.clear();
    // Makes a list still on its way from the old owner stale.
    ++self->generation;
    self->modems.clear();
    self->update();
  }

  void managedObjects(GVariant* body, const std::string& error) {
    if (!error.empty()) return update("the modem manager did not list its modems: " + error);
    // The type is checked as a whole, so the child reads below need no checks of their own.
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(a{oa{sa{sv}}})")))
      return update(std::string("the modem manager listed its modems as ") +
                    (body ? g_variant_get_type_string(body) : "nothing") +
                    " instead of (a{oa{sa{sv}}})");
    GVariant* objects = g_variant_get_child_value(body, 0);
    const gsize count = std::min<gsize>(g_variant_n_children(objects), kObjectLimit);
    for (gsize i = 0; i < count; ++i) {
      GVariant* entry = g_variant_get_child_value(objects, i);
      GVariant* path = g_variant_get_child_value(entry, 0);
      GVariant* interfaces = g_variant_get_child_value(entry, 1);
      // Adds to the set without clearing it, so modems announced by signals since the request
      // stay.
      if (namesMessaging(interfaces)) addModem(g_variant_get_string(path, nullptr));
      g_variant_unref(interfaces);
      g_variant_unref(path);
      g_variant_unref(entry);
    }
    g_variant_unref(objects);
    update();
  }

  void addModem(const std::string& path) {
    // A path already known is accepted even when the set is full, so that seeing it again is not
    // logged as one modem too many. With eight known, a ninth path is left out.
    if (modems.count(path) || modems.size() < kModemLimit) {
      modems.insert(path);
    } else if (!limitLogged) {
      limitLogged = true;
      NSLog("modem: the modem manager offers more than %@ modems; the others are left out",
            kModemLimit);
    }
  }

  static void onSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                       const gchar* member, GVariant* parameters, gpointer data) {
    Weak::signal(data, sender, member, parameters, "modem");
  }

  void signal(const std::string& sender, const std::string& member, GVariant* parameters) {
    const bool added = member == "InterfacesAdded";
    if (!added && member != "InterfacesRemoved") return;
    // With no owner known every signal is refused, because there is nobody it could rightly come
    // from.
    if (owner.empty() || sender != owner)
      return logRefusal(member + " from " + boundedText(sender, 64) + ", which does not own " +
                        kManagerName + ": ignored");
    // An added object lists its interfaces with their properties, a removed one only their names;
    // namesMessaging() reads both.
    const char* shape = added ? "(oa{sa{sv}})" : "(oas)";
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE(shape)))
      return logRefusal(member + " with arguments " + g_variant_get_type_string(parameters) +
                        " instead of " + shape + ": ignored");
    GVariant* path = g_variant_get_child_value(parameters, 0);
    GVariant* interfaces = g_variant_get_child_value(parameters, 1);
    // A removal that does not name the messaging interface leaves the modem in the set, since it
    // can still send.
    if (namesMessaging(interfaces)) {
      if (added)
        addModem(g_variant_get_string(path, nullptr));
      else
        modems.erase(g_variant_get_string(path, nullptr));
    }
    g_variant_unref(interfaces);
    g_variant_unref(path);
    // Also runs when the signal was about something else; update() then finds the same reason and
    // neither logs nor posts.
    update();
  }

  void logRefusal(const std::string& text) { refusals.refused("signal", "modem: " + text); }

  // --- calls to the manager (GLib thread) ---

  // Calls the manager's current owner; `reply` runs unless the messaging has stopped by then.
  void call(const std::string& path, const char* interface, const char* method,
            GVariant* parameters, int timeoutMs, GCancellable* cancellable, Reply reply) {
    std::weak_ptr<Core> weak = weak_from_this();
    callBusOwner(connection, owner, path, interface, method, parameters, timeoutMs, cancellable,
                 [weak, reply = std::move(reply)](GVariant* body, const std::string& error) {
                   auto self = weak.lock();
                   // Replies to cancelled calls can arrive after close(); they must not touch jobs
                   // or modems then. Holding `self` during the reply is also what lets replies
                   // capture a plain `this`.
                   if (self && !self->stopped) reply(body, error);
                 });
  }

  // --- sending (GLib thread) ---

  void send(const std::vector<std::string>& recipients, const std::string& body,
            ComposerDialog::SendDone done) {
    // The message itself is judged first, so a bad one gets its own reason even when there is no
    // modem.
    std::string why = refusal(recipients, body);
    if (why.empty() && (owner.empty() || modems.empty()))
      why = "no modem that sends messages on the " + options.bus.describe();
    const std::uint64_t id = nextJob++;
    // A refused message becomes a job as well, so finish() is the one place that counts, logs and
    // reports. The modem is the first path in string order, where one ending in /10 comes before
    // one ending in /2.
    jobs[id] = Job{recipients, body, std::move(done), modems.empty() ? "" : *modems.begin()};
    if (!why.empty()) return finish(id, why);
    Job& job = jobs[id];
    job.cancellable = g_cancellable_new();
    // Handed to the timer, whose destroy function deletes it whether the timer fires or is
    // removed.
    auto* timer = new std::pair<std::weak_ptr<Core>, std::uint64_t>(weak_from_this(), id);
    // Started once and never renewed, so all recipients share this one deadline.
    job.deadline = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(options.sendDeadline.count()), onDeadline, timer,
        [](gpointer data) {
          delete static_cast<std::pair<std::weak_ptr<Core>, std::uint64_t>*>(data);
        });
    createNext(id);
  }

  static gboolean onDeadline(gpointer data) {
    auto* timer = static_cast<std::pair<std::weak_ptr<Core>, std::uint64_t>*>(data);
    auto self = timer->first.lock();
    if (!self) return G_SOURCE_REMOVE;
    auto job = self->jobs.find(timer->second);
    if (job != self->jobs.end()) {
      // Returning G_SOURCE_REMOVE ends the source; with the id left in place finish() would remove
      // it as well.
      job->second.deadline = 0;  // this source is going
      self->finish(timer->second, "no result before the deadline");
    }
    return G_SOURCE_REMOVE;
  }

  // With two recipients the path is Create, Send, `next` 1, Create, Send, `next` 2, which equals
  // the size and finishes as sent. Messages go one at a time, and a failure at the second fails
  // the whole job although the first has gone out.
  void createNext(std::uint64_t id) {
    auto it = jobs.find(id);
    if (it == jobs.end()) return;
    Job& job = it->second;
    if (job.next == job.recipients.size()) return finish(id, {});
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "number",
                          g_variant_new_string(job.recipients[job.next].c_str()));
    g_variant_builder_add(&properties, "{sv}", "text", g_variant_new_string(job.body.c_str()));
    // Create only makes the message object; its path in the reply is what sendMessage() needs to
    // send it.
    call(job.modem, kMessaging, "Create", g_variant_new("(a{sv})", &properties), kBusCallTimeoutMs,
         job.cancellable, [this, id](GVariant* body, const std::string& error) {
           // When finish() has cancelled the call, this error still arrives, but the job is gone
           // by then and the second finish() does nothing.
           if (!error.empty()) return finish(id, "the modem did not make the message: " + error);
           if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(o)")))
             return finish(id, std::string("the modem answered Create with ") +
                                   (body ? g_variant_get_type_string(body) : "nothing") +
                                   " instead of (o)");
           GVariant* path = g_variant_get_child_value(body, 0);
           std::string message = g_variant_get_string(path, nullptr);
           g_variant_unref(path);
           sendMessage(id, message);
         });
  }

  void sendMessage(std::uint64_t id, const std::string& message) {
    auto it = jobs.find(id);
    if (it == jobs.end()) return;
    // D-Bus takes the timeout as an int, so a deadline of 3000000000 ms is cut to 2147483647
    // instead of turning negative.
    const int timeout = static_cast<int>(
        std::min<std::int64_t>(options.sendDeadline.count(), std::numeric_limits<int>::max()));
    call(message, kSms, "Send", nullptr, timeout, it->second.cancellable,
         [this, id](GVariant* body, const std::string& error) {
           if (!error.empty()) return finish(id, "the modem did not send the message: " + error);
           // A null body stands for an empty reply and counts as success.
           if (body && !g_variant_is_of_type(body, G_VARIANT_TYPE_UNIT))
             return finish(id, std::string("the modem answered Send with ") +
                                   g_variant_get_type_string(body) + " instead of ()");
           // Looked up again by id, because the job may have ended while the modem was sending.
           auto job = jobs.find(id);
           if (job == jobs.end()) return;
           ++job->second.next;
           createNext(id);
         });
  }

  // Ends a send: sent when `why` is empty, failed with one log line otherwise.
  void finish(std::uint64_t id, const std::string& why) {
    auto it = jobs.find(id);
    if (it == jobs.end()) return;
    // Moved out and erased before anything else happens, so a cancelled call or a callback that
    // leads back here finds no job, and `done` runs once.
    Job job = std::move(it->second);
    jobs.erase(it);
    // Zero when the deadline itself led here, see onDeadline().
    if (job.deadline) g_source_remove(job.deadline);
    if (job.cancellable) {
      // Cancelling stops the wait for a reply; a message the modem already has may still go out.
      g_cancellable_cancel(job.cancellable);
      g_object_unref(job.cancellable);
    }
    {
      std::lock_guard lock(mutex);
      // The lock covers only the counters and is released before `done`, so the callback may call
      // state().
      ++(why.empty() ? sent : failed);
    }
    if (why.empty())
      NSLog("modem: the text message went to %@ recipient(s) through %@", job.recipients.size(),
            job.modem);
    else
      NSLog("modem: the text message was not sent: %@", why);
    // An exception must not travel up into GLib's C code, which calls most of these paths.
    try {
      job.done(why.empty() ? MessageComposeResultSent : MessageComposeResultFailed);
    } catch (const std::exception& e) {
      NSLog("modem: reporting the result failed: %@", std::string(e.what()));
    }
  }
};

ModemMessaging::ModemMessaging(GLibThread& glib, Availability onChange)
    : ModemMessaging(glib, std::move(onChange), Options()) {}

ModemMessaging::ModemMessaging(GLibThread& glib, Availability onChange, Options options)
    : glib_(glib), core_(std::make_shared<Core>()) {
  core_->options = std::move(options);
  ownsSetting_ = !onChange;
  // The machine's answer for this run only: the device file keeps the phone's own setting.
  core_->onChange = onChange ? std::move(onChange) : [](bool canSend) {
    UIApplication::sharedApplication()->setMachineCanSendText(canSend);
  };
}

ModemMessaging::~ModemMessaging() {
  // Silences availability changes already queued for the main thread; the posted close() keeps
  // Core alive until it has run.
  core_->mainStopped = true;
  glib_.post([core = core_] { core->close(); });
}

void ModemMessaging::start() {
  {
    std::lock_guard lock(core_->mutex);
    core_->reason = "looking for a modem manager on the " + core_->options.bus.describe();
  }
  // Nothing can send until a modem is found.
  if (ownsSetting_) UIApplication::sharedApplication()->setMachineCanSendText(false);
  glib_.post([core = core_] { core->connect(); });
}

void ModemMessaging::stop() {
  core_->mainStopped = true;
  glib_.post([core = core_] { core->close(); });
  if (ownsSetting_) UIApplication::sharedApplication()->setMachineCanSendText(std::nullopt);
}

ComposerDialog::MessageSender ModemMessaging::sender() const {
  // A sender kept longer than this object does not keep Core alive; it reports failure instead.
  std::weak_ptr<Core> weak = core_;
  return [weak](const std::vector<std::string>& recipients, const std::string& body,
                ComposerDialog::SendDone done) {
    auto core = weak.lock();
    // `stopped` and send() belong to the GLib thread, so the returned function has to be called
    // there.
    if (!core || core->stopped) {
      NSLog("modem: the desktop session has ended; the text message is not sent");
      done(MessageComposeResultFailed);
      return;
    }
    core->send(recipients, body, std::move(done));
  };
}

nlohmann::json ModemMessaging::state() const {
  std::lock_guard lock(core_->mutex);
  // Available means an empty `reason`, which update() stores only while an owner and at least one
  // modem are known.
  nlohmann::json state = {{"available", core_->reason.empty()},
                          {"modems", core_->shownModems},
                          {"sent", core_->sent},
                          {"failed", core_->failed}};
  if (!core_->reason.empty()) state["reason"] = core_->reason;
  if (!core_->shownOwner.empty()) state["manager"] = core_->shownOwner;
  return state;
}

std::string ModemMessaging::settingSource() const {
  std::lock_guard lock(core_->mutex);
  if (core_->reason.empty() && !core_->shownModems.empty())
    return "desktop: modem " + core_->shownModems.front();
  return "desktop: no modem (" + core_->reason + ")";
}
