// A maker's app from `corvel --new`, untouched, packaged by the same build tree as the demo: two
// packages that install into one root side by side, each starting on its own bundle, under its
// own command, with its own device.
#include <cstdlib>
#include <set>
#include <sstream>

#include "InstallFixture.h"
#include "support/Deadlines.h"
#include "support/HostProcess.h"

namespace install_e2e {
namespace {

using nlohmann::json;

const InstalledApp kMakers{"org.example.myapp", "myapp"};

// The files (not folders) a package holds, by their path.
std::set<std::string> filesOf(const fs::path& deb) {
  std::set<std::string> files;
  std::istringstream lines(run("dpkg -c " + quoted(deb)).output);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() == 'd') continue;
    auto at = line.find(" ./");
    if (at != std::string::npos) files.insert(line.substr(at + 1, line.find(" -> ") - at - 1));
  }
  return files;
}

class MakersPackage : public InstallEndToEnd {
 protected:
  void SetUp() override {
    InstallEndToEnd::SetUp();
    auto arch = run("dpkg --print-architecture");
    ASSERT_EQ(arch.status, 0);
    arch_ = arch.output.substr(0, arch.output.find('\n'));
  }
  // Packages the build tree with the tool's folder for a bundle (none: the build's own, the demo).
  fs::path package(const std::string& name, const std::optional<fs::path>& files) {
    const fs::path out = root_ / ("packages-" + name);
    const std::string env = files ? "CORVEL_PACKAGE_FILES=" + quoted(*files) + " " : "";
    auto packed =
        run(env + "cpack -G DEB --config " +
            quoted(fs::path(CORVEL_BUILD_DIR) / "CPackConfig.cmake") + " -B " + quoted(out));
    EXPECT_EQ(packed.status, 0) << packed.output;
    return out;
  }
  std::string arch_;
};

TEST_F(MakersPackage, ANewBundleIsAPackageOfItsOwnThatInstallsBesideTheDemo) {
  const fs::path bundle = root_ / "myapp";
  auto made = run(quoted(CORVEL_BINARY) + " --new " + quoted(bundle));
  ASSERT_EQ(made.status, 0) << made.output;
  const fs::path files = root_ / "files";
  auto read = run(quoted(CORVEL_PACKAGE_FILES_TOOL) + " " + quoted(bundle) + " " + quoted(files));
  ASSERT_EQ(read.status, 0) << read.output;

  const fs::path mine = package("mine", files) / ("myapp_0.1.0+1_" + arch_ + ".deb");
  const fs::path demo = package("demo", std::nullopt) / ("corvel_1.0.0+100_" + arch_ + ".deb");
  ASSERT_TRUE(fs::is_regular_file(mine));
  ASSERT_TRUE(fs::is_regular_file(demo));

  // The package is the bundle's: its name, version, description, maintainer and homepage.
  auto info = run("dpkg -I " + quoted(mine));
  ASSERT_EQ(info.status, 0) << info.output;
  EXPECT_EQ(controlField(info.output, "Package"), "myapp");
  EXPECT_EQ(controlField(info.output, "Version"), "0.1.0+1");
  EXPECT_EQ(controlField(info.output, "Description"), "mobile web app made with Corvel");
  EXPECT_NE(info.output.find("\n  My App is a mobile web app that runs in a window of its own.\n"),
            std::string::npos)
      << info.output;
  EXPECT_EQ(controlField(info.output, "Maintainer"), "My Name <me@example.org>");
  EXPECT_EQ(controlField(info.output, "Homepage"), "https://example.org/myapp");

  // Side by side: no file is in both packages.
  const auto mineFiles = filesOf(mine), demoFiles = filesOf(demo);
  EXPECT_GT(mineFiles.size(), 20u);
  for (const auto& file : mineFiles) EXPECT_EQ(demoFiles.count(file), 0u) << file;
  const fs::path scratch = root_ / "root";
  for (const auto& deb : {demo, mine}) {
    auto extracted = run("dpkg -x " + quoted(deb) + " " + quoted(scratch));
    ASSERT_EQ(extracted.status, 0) << extracted.output;
  }
  expectInstalledFiles(scratch / "usr", kDemo);
  expectInstalledFiles(scratch / "usr", kMakers);
  const std::string entry = readFile(scratch / "usr/share/applications/org.example.myapp.desktop");
  EXPECT_NE(entry.find("\nName=My App\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nExec=myapp --desktop %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/myapp;\n"), std::string::npos) << entry;
  EXPECT_EQ(readFile(scratch / "usr/share/dbus-1/services/org.example.myapp.service"),
            "[D-BUS Service]\nName=org.example.myapp\nExec=/usr/bin/myapp --desktop "
            "--gapplication-service\n");

  // Each command starts its own app, on a device of its own under $XDG_DATA_HOME.
  ::unsetenv("CORVEL_BUNDLE");
  ::unsetenv("CORVEL_PANEL_DIR");
  ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  struct Case {
    InstalledApp app;
    std::string title, scheme;
  } cases[] = {{kMakers, "My App", "myapp"}, {kDemo, "Corvel", "corvel-demo"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app.package);
    HostProcess host(scratch / "usr/bin" / c.app.package, {"--json"});
    auto page = host.waitFor([](const json& j) { return j.value("event", "") == "page-loaded"; },
                             kLoadedMachineWait);
    ASSERT_TRUE(page) << host.standardError();
    EXPECT_EQ(host.eval("document.title"), c.title);
    auto opened = host.command({{"cmd", "handle-url"}, {"url", c.scheme + "://from-the-test"}});
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->value("answer", json()), json(true)) << opened->dump();
    host.send({{"cmd", "quit"}});
    EXPECT_EQ(host.waitForExit(kLoadedMachineWait), 0) << host.standardError();
    EXPECT_TRUE(fs::is_directory(root_ / "data" / c.app.id / "Library")) << c.app.id;
  }
  EXPECT_FALSE(fs::exists(root_ / "data" / "corvel"));
}

}  // namespace
}  // namespace install_e2e
