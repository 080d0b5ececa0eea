#include "InstallFixture.h"

namespace install_e2e {
namespace {

TEST_F(InstallEndToEnd, ThePackageHoldsTheInstallDependsOnWhatItRunsAndItsEntryValidates) {
  auto arch = run("dpkg --print-architecture");
  ASSERT_EQ(arch.status, 0);
  arch.output.erase(arch.output.find_last_not_of("\n") + 1);
  const fs::path out = root_ / "packages";
  auto packed =
      run("cpack -G DEB --config " + quoted(fs::path(CORVEL_BUILD_DIR) / "CPackConfig.cmake") +
          " -B " + quoted(out));
  ASSERT_EQ(packed.status, 0) << packed.output;
  // Named and versioned by the demo bundle (app/Info.plist: 1.0.0, build 100).
  const fs::path deb = out / ("corvel_1.0.0+100_" + arch.output + ".deb");
  ASSERT_TRUE(fs::is_regular_file(deb)) << packed.output;

  const fs::path unpacked = root_ / "unpacked";
  auto extracted = run("dpkg -x " + quoted(deb) + " " + quoted(unpacked));
  ASSERT_EQ(extracted.status, 0) << extracted.output;
  expectInstalledFiles(unpacked / "usr");
  // Stripped: no symbol table, no debug information.
  auto sections = run("readelf -S --wide " + quoted(unpacked / "usr/lib/com.corvel.mobile/corvel"));
  ASSERT_EQ(sections.status, 0) << sections.output;
  EXPECT_NE(sections.output.find(".text"), std::string::npos);
  for (const char* section : {".symtab", ".debug_info", ".comment"})
    EXPECT_EQ(sections.output.find(section), std::string::npos) << section;

  auto info = run("dpkg -I " + quoted(deb));
  ASSERT_EQ(info.status, 0) << info.output;
  const std::string depends = controlField(info.output, "Depends");
  // What it drives and shows, then the shared libraries its binary links (from dpkg-shlibdeps).
  for (const char* package :
       {"chromium", "fonts-wqy-microhei", "libc6", "libstdc++6", "libcurl4", "libplist3"})
    EXPECT_NE(depends.find(package), std::string::npos) << package << " in: " << depends;
  EXPECT_EQ(controlField(info.output, "Package"), "corvel");
  EXPECT_EQ(controlField(info.output, "Version"), "1.0.0+100");

  const fs::path entry = unpacked / "usr/share/applications/com.corvel.mobile.desktop";
  auto validated = run("desktop-file-validate " + quoted(entry));
  EXPECT_EQ(validated.status, 0) << validated.output;
  EXPECT_EQ(validated.output.find("error"), std::string::npos) << validated.output;
  const std::string text = readFile(entry);
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/corvel;x-scheme-handler/corvel-demo;"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace install_e2e
