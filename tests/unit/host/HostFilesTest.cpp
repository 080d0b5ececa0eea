// The host finds its default bundle and the panel's files for wherever its binary is: installed
// beside it, in the source tree that its build folder names (a build folder anywhere, the
// program run from any folder), in a source tree above it, and only then under the current
// folder. A file beside the binary that does not name a tree is no reason to look elsewhere
// than the next place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/HostFiles.h"

namespace fs = std::filesystem;

namespace host_files_test {

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

class HostFilesLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("corvel-host-files-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    sources_ = root_ / "src";
    tree(sources_);
    fs::create_directories(root_ / "elsewhere");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A source tree: the bundle's start page and the panel's.
  static void tree(const fs::path& at) {
    write(at / "app" / "www" / "index.html", "<!DOCTYPE html>");
    write(at / "host" / "phone" / "panel" / "index.html", "<!DOCTYPE html>");
  }
  // A build folder's binary (its bytes do not matter to the lookup) and, if given, the file that
  // names its source tree.
  fs::path binaryIn(const fs::path& folder, const std::optional<std::string>& recorded) {
    write(folder / "corvel", "");
    if (recorded) write(folder / HostFiles::kSourceTreeFile, *recorded);
    return folder / "corvel";
  }
  HostFiles lookup(const fs::path& executable) {
    return HostFiles::forExecutable(executable, root_ / "elsewhere");
  }

  fs::path root_, sources_;
};

TEST_F(HostFilesLookup, ABuildFolderOutsideTheSourcesFindsThemThroughTheTreeItNames) {
  auto exe = binaryIn(root_ / "builds" / "release", sources_.string() + "\n");
  auto found = lookup(exe);
  EXPECT_EQ(found.bundle, sources_ / "app");
  EXPECT_EQ(found.panel, sources_ / "host" / "phone" / "panel");
}

TEST_F(HostFilesLookup, WhereNothingNamesTheSourcesTheCurrentFolderIsTheLastPlace) {
  auto exe = binaryIn(root_ / "builds" / "release", std::nullopt);
  auto found = lookup(exe);
  EXPECT_EQ(found.bundle, root_ / "elsewhere" / "app");
  EXPECT_EQ(found.panel, root_ / "elsewhere" / "host" / "phone" / "panel");
}

TEST_F(HostFilesLookup, ABuildFolderInsideTheSourcesFindsThemAboveIt) {
  auto exe = binaryIn(sources_ / "build" / "release", std::nullopt);
  EXPECT_EQ(lookup(exe).bundle, sources_ / "app");
  EXPECT_EQ(lookup(exe).panel, sources_ / "host" / "phone" / "panel");
}

// A build folder configured from one checkout but lying inside another reads the one it built.
TEST_F(HostFilesLookup, TheTreeTheBuildNamesComesBeforeATreeAboveTheBinary) {
  tree(root_ / "other");
  auto exe = binaryIn(root_ / "other" / "build", sources_.string() + "\n");
  EXPECT_EQ(lookup(exe).bundle, sources_ / "app");
}

// A prefix may lie inside a checkout: the files installed with the binary are its own, under the
// app's id (<prefix>/lib/<id>/corvel reads <prefix>/share/<id>/).
TEST_F(HostFilesLookup, TheInstalledFilesOfTheBinarysIdComeFirst) {
  const fs::path prefix = sources_ / "prefix";
  const fs::path share = prefix / "share" / "org.example.app";
  write(share / "app" / "www" / "index.html", "");
  write(share / "panel" / "index.html", "");
  auto exe = binaryIn(prefix / "lib" / "org.example.app", sources_.string());
  auto found = lookup(exe);
  EXPECT_EQ(found.bundle, share / "app");
  EXPECT_EQ(found.panel, share / "panel");
  // Another app's files in the same prefix are not this binary's.
  auto other = binaryIn(prefix / "lib" / "org.example.other", sources_.string());
  EXPECT_EQ(lookup(other).bundle, sources_ / "app");
}

TEST_F(HostFilesLookup, AFileThatNamesNoTreeIsPassedOver) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"a relative path", "src\n"},
      {"a tree without the files", (root_ / "elsewhere").string() + "\n"},
      {"a path with a NUL byte", sources_.string() + std::string(1, '\0') + "x\n"},
      {"past its bound",
       sources_.string() + "\n" + std::string(HostFiles::kMaxSourceTreeFileBytes, '#')},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_ / "builds");
    auto exe = binaryIn(root_ / "builds" / "release", c.text);
    EXPECT_EQ(lookup(exe).bundle, root_ / "elsewhere" / "app") << c.what;
  }
}

TEST_F(HostFilesLookup, TheRecordedTreeIsItsFirstLineWithoutTheLineEnd) {
  auto exe = binaryIn(root_ / "b", sources_.string() + "/./\r\nsomething else\n");
  EXPECT_EQ(HostFiles::recordedSourceTree(exe), (sources_ / "").lexically_normal());
  EXPECT_EQ(lookup(exe).bundle, sources_ / "app");
  EXPECT_FALSE(HostFiles::recordedSourceTree(root_ / "nowhere" / "corvel"));
}

// The program being tested is a binary in this build: its build wrote the file that names the
// source tree beside it, and the lookup for it ends there whatever the current folder.
TEST(HostFiles, TheBuildNamesItsSourceTreeBesideTheBinary) {
  const fs::path binary = CORVEL_BUILD_BINARY;
  auto recorded = HostFiles::recordedSourceTree(binary);
  ASSERT_TRUE(recorded) << binary;
  std::error_code ec;
  EXPECT_TRUE(fs::equivalent(*recorded, CORVEL_SOURCE_DIR, ec)) << *recorded;
  auto found = HostFiles::forExecutable(binary, fs::temp_directory_path());
  EXPECT_TRUE(fs::exists(found.bundle / "www" / "index.html")) << found.bundle;
  EXPECT_TRUE(fs::exists(found.panel / "index.html")) << found.panel;
}

}  // namespace host_files_test
