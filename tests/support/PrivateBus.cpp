#include "PrivateBus.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

PrivateBus::PrivateBus(Kind kind) {
  char name[] = "/tmp/corvel-bus-XXXXXX";
  if (!mkdtemp(name)) throw std::runtime_error("PrivateBus: no folder");
  folder_ = name;
  const auto config = folder_ / "bus.conf";
  {
    // Anyone on the bus may own and call anything: the test's own processes are all there is.
    std::ofstream out(config);
    out << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>)"
        << (kind == Kind::System ? "system" : "session") << R"(</type>
  <listen>unix:dir=)"
        << folder_.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
    <allow user="*"/>
  </policy>
</busconfig>
)";
  }
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("PrivateBus: no pipe");
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                               "--nopidfile", "--print-address=" + std::to_string(fds[1])},
      std::map<std::string, std::optional<std::string>>{}, fds[1]);
  close(fds[1]);
  address_ = readLineFrom(fds[0], 10000);
  close(fds[0]);
  if (address_.empty())
    throw std::runtime_error("PrivateBus: dbus-daemon gave no address: " + daemon_->output());
}

PrivateBus::~PrivateBus() {
  daemon_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}
