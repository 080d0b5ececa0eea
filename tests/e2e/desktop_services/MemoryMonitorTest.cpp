// Low-memory signals from a monitor of the test's own on a private system bus: GLib's memory
// monitor listens there for org.freedesktop.LowMemoryMonitor's LowMemoryWarning, and the app gets
// its memory warning on the main thread.
#include <memory>
#include <optional>
#include <string>

#include "BusPeer.h"
#include "DesktopFixture.h"
#include "host/desktop/MemoryMonitor.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "support/DeviceSandbox.h"
#include "support/PrivateBus.h"

namespace memory_monitor_test {

constexpr const char* kName = "org.freedesktop.LowMemoryMonitor";
constexpr const char* kPath = "/org/freedesktop/LowMemoryMonitor";
constexpr const char* kMonitorXml = R"(<node>
  <interface name="org.freedesktop.LowMemoryMonitor">
    <signal name="LowMemoryWarning"><arg type="y" name="state"/></signal>
  </interface>
</node>)";

class MemoryMonitorTest : public DesktopFixture {};

TEST_F(MemoryMonitorTest, EachLowMemorySignalReachesTheAppAsItsMemoryWarning) {
  PrivateBus system(PrivateBus::Kind::System);
  ScopedVariable address("DBUS_SYSTEM_BUS_ADDRESS", system.address());
  DeviceSandbox device;
  int appWarnings = 0;
  int observer = 0;
  NSNotificationCenter::defaultCenter().addObserver(
      &observer, UIApplicationDidReceiveMemoryWarningNotification,
      [&](const NSNotification&) { ++appWarnings; });
  BusPeer monitorDaemon(system.address());
  {
    MemoryMonitor monitor(glib());
    monitor.start();
    // No monitor on the bus yet: one line, and state says so.
    const std::string missing =
        "memory monitor: no low-memory monitor on the system bus; no memory warnings";
    ASSERT_TRUE(pumpMainUntil([&] { return log_.contains(missing); })) << monitor.state().dump();
    EXPECT_FALSE(monitor.state().value("available", true));

    ASSERT_TRUE(monitorDaemon.serve(kName, kPath, kMonitorXml,
                                    [](const std::string&, GVariant*) { return nullptr; }));
    ASSERT_TRUE(monitorDaemon.pumpUntil([&] { return monitor.state().value("available", false); }));
    EXPECT_EQ(monitor.state().value("monitor", ""), monitorDaemon.uniqueName());

    // GLib makes its proxy for the monitor once it sees it: until then a signal goes unheard, so
    // the first one is repeated until the app hears it.
    auto warn = [&](guint8 level) {
      monitorDaemon.emit("", kPath, kName, "LowMemoryWarning", g_variant_new("(y)", level));
    };
    auto lastSent = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    ASSERT_TRUE(monitorDaemon.pumpUntil([&] {
      if (std::chrono::steady_clock::now() - lastSent > std::chrono::milliseconds(100)) {
        warn(50);
        lastSent = std::chrono::steady_clock::now();
      }
      return appWarnings > 0;
    }));
    // From here each signal is one warning: GLib's low, medium and critical levels alike.
    for (guint8 level : {guint8{50}, guint8{100}, guint8{255}}) {
      SCOPED_TRACE(static_cast<int>(level));
      ASSERT_TRUE(monitorDaemon.pumpUntil([&] { return appWarnings > 0; }));
      const int before = appWarnings;
      const auto seen = monitor.state().value("warnings", 0);
      warn(level);
      ASSERT_TRUE(monitorDaemon.pumpUntil(
          [&] { return monitor.state().value("warnings", 0) > seen && appWarnings > before; }));
    }
    EXPECT_EQ(logged("memory monitor:"), 1u);
  }
  glib().run([] {});
  NSNotificationCenter::defaultCenter().removeObserver(&observer);
}

}  // namespace memory_monitor_test
