#include <cstdlib>

#include "InstallFixture.h"
#include "e2e/host/PanelFixture.h"
#include "support/HostProcess.h"

namespace install_e2e {
namespace {

using nlohmann::json;

class InstalledHost : public InstallEndToEnd {
 protected:
  void SetUp() override {
    InstallEndToEnd::SetUp();
    prefix_ = root_ / "prefix";
    auto installed =
        run("cmake --install " + quoted(CORVEL_BUILD_DIR) + " --prefix " + quoted(prefix_));
    ASSERT_EQ(installed.status, 0) << installed.output;
    // Nothing but the install tells the binary where its files are.
    ::unsetenv("CORVEL_BUNDLE");
    ::unsetenv("CORVEL_PANEL_DIR");
  }
  fs::path prefix_;
};

TEST_F(InstalledHost, PutsEveryFileInPlace) {
  expectInstalledFiles(prefix_);
  EXPECT_EQ(readFile(prefix_ / "share/com.corvel.mobile/app/Info.plist"),
            readFile(fs::path(CORVEL_SOURCE_DIR) / "app/Info.plist"));
  // The desktop starts the installed binary by the app's id, told that the bus started it.
  EXPECT_EQ(readFile(prefix_ / "share/dbus-1/services/com.corvel.mobile.service"),
            "[D-BUS Service]\nName=com.corvel.mobile\nExec=" + (prefix_ / "bin/corvel").string() +
                " --desktop --gapplication-service\n");
  EXPECT_NE(readFile(prefix_ / "share/applications/com.corvel.mobile.desktop")
                .find("\nDBusActivatable=true\n"),
            std::string::npos);
}

TEST_F(InstalledHost, HelpNamesTheInstalledBundle) {
  auto help = run(quoted(prefix_ / "bin/corvel") + " --help");
  EXPECT_EQ(help.status, 0) << help.output;
  EXPECT_NE(help.output.find("--desktop"), std::string::npos) << help.output;
  EXPECT_NE(
      help.output.find("(default: " + (prefix_ / "share/com.corvel.mobile/app").string() + ")"),
      std::string::npos)
      << help.output;
  auto bad = run(quoted(prefix_ / "bin/corvel") + " --no-such-option");
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.output, "corvel: unknown option --no-such-option (see --help)\n");
}

TEST_F(InstalledHost, StartsOnItsBundleAndServesItsPanel) {
  // Started from a folder that holds no bundle, with no --bundle: only the install's own copy
  // can be found.
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path previous = fs::current_path();
  fs::current_path(elsewhere);
  HostProcess host(prefix_ / "bin/corvel",
                   {"--json", "--device", (root_ / "device").string(), "--panel"});
  fs::current_path(previous);

  auto panel = host.waitFor([](const json& j) { return j.value("event", "") == "panel"; });
  ASSERT_TRUE(panel) << host.standardError();
  auto page = host.waitFor([](const json& j) { return j.value("event", "") == "page-loaded"; },
                           kLoadedMachineWait);
  ASSERT_TRUE(page) << host.standardError();
  EXPECT_EQ(host.eval("document.title"), "Corvel");

  auto served = host_e2e::httpGet(panel->value("url", ""));
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, readFile(prefix_ / "share/com.corvel.mobile/panel/index.html"));

  // The demo's desktop scheme is declared, and the app's URL entry takes it as it takes its
  // phone scheme: the same answer from the four-part entry, and the page hears it.
  auto state = host.command({{"cmd", "state"}});
  ASSERT_TRUE(state);
  EXPECT_NE(state->value("urlTypes", json()).dump().find("\"corvel-demo\""), std::string::npos)
      << state->dump();
  auto phone = host.command({{"cmd", "open-url"}, {"url", "corvel://x"}});
  auto desktop = host.command({{"cmd", "open-url"}, {"url", "corvel-demo://x"}});
  ASSERT_TRUE(phone && desktop);
  EXPECT_TRUE(phone->value("ok", false)) << phone->dump();
  EXPECT_EQ(desktop->value("answer", json()), phone->value("answer", json())) << desktop->dump();
  auto older = host.command({{"cmd", "handle-url"}, {"url", "corvel-demo://y"}});
  ASSERT_TRUE(older);
  EXPECT_EQ(older->value("answer", json()), json(true)) << older->dump();
  EXPECT_NE(host.eval("document.getElementById('events').textContent")
                .find("handleOpenURL: corvel-demo://y"),
            std::string::npos);
  host.send({{"cmd", "quit"}});
  EXPECT_EQ(host.waitForExit(kLoadedMachineWait), 0) << host.standardError();
}

}  // namespace
}  // namespace install_e2e
