#pragma once
// A D-Bus message bus of a test's own (Debian's dbus-daemon): the "session" or "system" bus that
// the code under test is pointed at, so that nothing reaches the machine's own buses. Unlike a
// plain `dbus-daemon --session`, it starts no services on demand (no service folders): what runs
// on it is what the test starts, so a test can show what happens when a service is missing. A
// test of D-Bus activation gives it a folder of service files of its own.
#include <sys/types.h>

#include <filesystem>
#include <string>

class PrivateBus {
 public:
  enum class Kind { Session, System };
  // Throws when the daemon does not start. With `serviceFolder`, the bus starts the services
  // described there on demand (and no others).
  explicit PrivateBus(Kind kind = Kind::Session, const std::filesystem::path& serviceFolder = {});
  ~PrivateBus();  // kills the daemon's process group and reaps it
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The bus's address (unix:path=...), for DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  void shutdown();
  std::filesystem::path folder_;
  pid_t daemon_ = -1;
  std::string address_;
};
