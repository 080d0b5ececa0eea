#pragma once
// A test's own connection to a private bus: it calls services, sends signals (forged ones too),
// records the signals it is told to watch, and can stand in for a service (owning its name and
// answering its methods). Its callbacks run in a main context of its own, iterated by
// pumpUntil() on the test's thread together with the app's main run loop.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/Deadlines.h"

struct SeenSignal {
  std::string sender;
  std::string path;
  std::string interface;
  std::string member;
  GVariant* parameters = nullptr;  // owned by the peer
};

class BusPeer {
 public:
  // (method name, parameters) -> reply, or null for an error reply.
  using MethodHandler = std::function<GVariant*(const std::string& method, GVariant* parameters)>;

  explicit BusPeer(const std::string& address);
  ~BusPeer();
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

  GDBusConnection* connection() const { return connection_; }
  std::string uniqueName() const;

  // A method call, waited for; the reply (owned by the caller) or null with `error` set.
  GVariant* call(const std::string& destination, const std::string& path,
                 const std::string& interface, const std::string& method, GVariant* parameters,
                 std::string* error = nullptr, int timeoutMs = 5000);
  // Sends a signal: to everyone (empty destination) or to one connection.
  void emit(const std::string& destination, const std::string& path, const std::string& interface,
            const std::string& member, GVariant* parameters);
  bool nameHasOwner(const std::string& name);

  // Records every signal of `interface` (any member, any sender) from now on.
  void watchSignals(const std::string& interface);
  const std::vector<SeenSignal>& signals() const { return signals_; }

  // Owns `name` and answers calls to `interface` at `path` (described by introspection XML).
  bool serve(const std::string& name, const std::string& path, const std::string& xml,
             MethodHandler handler);

  // Iterates this peer's context and the app's main run loop until `done` holds; false on timeout.
  bool pumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = kLoadedMachineWait);

 private:
  static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant*, gpointer);
  static void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant*, GDBusMethodInvocation*, gpointer);

  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::vector<guint> subscriptions_;
  std::vector<guint> registrations_;
  std::vector<SeenSignal> signals_;
  std::vector<GDBusNodeInfo*> nodes_;
  std::vector<MethodHandler*> handlers_;
};

// Waits on the test's thread (the app's main run loop runs meanwhile) until `done` holds.
bool pumpMainUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = kLoadedMachineWait);
