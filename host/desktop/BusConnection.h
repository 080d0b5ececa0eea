#pragma once
// How a desktop service reaches its bus. The desktop's own buses come from the environment (the
// session bus for notifications, sounds and the launcher; the system bus for the memory monitor
// and the modem); an explicit address names a bus of its own (a private bus in tests).
//
// Every connection is made asynchronously on the GLib thread and given up after a deadline, so a
// bus that never answers costs a log line, never a held thread. A connection whose bus goes away
// never ends the process (GDBus's shared connections would, by default).
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>

struct BusAddress {
  GBusType type = G_BUS_TYPE_SESSION;
  std::string address;  // when set, this bus instead of the environment's bus of `type`

  static BusAddress session() { return {G_BUS_TYPE_SESSION, {}}; }
  static BusAddress system() { return {G_BUS_TYPE_SYSTEM, {}}; }
  static BusAddress at(std::string address, GBusType type = G_BUS_TYPE_SESSION) {
    return {type, std::move(address)};
  }
  // "session bus", "system bus": for log lines and state.
  std::string describe() const;
};

// GLib thread only. `done` runs there once: with a connection (a reference the callee owns) and
// an empty reason, or with null and the one-line reason.
using BusConnected = std::function<void(GDBusConnection* connection, const std::string& error)>;
void connectToBus(const BusAddress& bus, BusConnected done,
                  std::chrono::milliseconds deadline = std::chrono::seconds(10));

// The deadline of every method call a desktop service makes: long enough for a daemon that
// D-Bus starts on demand, short enough that a daemon that hangs is given up on.
inline constexpr int kBusCallTimeoutMs = 5000;
