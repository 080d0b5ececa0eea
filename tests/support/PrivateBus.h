#pragma once
// A D-Bus message bus of a test's own (Debian's dbus-daemon): the "session" or "system" bus that
// the code under test is pointed at, so that nothing reaches the machine's own buses. It starts
// no services on demand (no service folders): what runs on it is what the test starts.
#include <filesystem>
#include <memory>
#include <string>

#include "ChildProcess.h"

class PrivateBus {
 public:
  enum class Kind { Session, System };
  explicit PrivateBus(Kind kind = Kind::Session);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // The bus's address (unix:path=...), for DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  std::filesystem::path folder_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
};
