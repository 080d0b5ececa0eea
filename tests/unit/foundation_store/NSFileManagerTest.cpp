/*
 * Exercises file queries, folder creation, removal, listing and the standard search paths. The
 * file tests build a small tree under the fixture's root_ and check the manager's answers, often
 * against std::filesystem's own view. The search path and tilde tests create nothing; they compare
 * strings built from device_. The expected sign of failure is false or an empty list.
 */
#include <gtest/gtest.h>

#include "StoreFixture.h"
#include "platform/foundation/NSFileManager.h"

namespace {

namespace fs = std::filesystem;

class NSFileManagerTest : public StoreFixture {
 protected:
  Ref<NSFileManager> files = NSFileManager::defaultManager();
};

TEST_F(NSFileManagerTest, ExistsWithTheDirectoryFlag) {
  writeText(root_ / "file.txt", "x");
  fs::create_directories(root_ / "folder");
  // Links are followed, so this one counts as a folder, while the dangling one counts as missing
  // because its target is.
  fs::create_directory_symlink(root_ / "folder", root_ / "link-to-folder");
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  // A trailing slash does not change the answer for a folder. A path that runs through a plain
  // file, such as "file.txt/below", is simply missing, as is the empty path.
  struct Case {
    std::string path;
    bool exists;
    bool isDirectory;
  } cases[] = {
      {(root_ / "file.txt").string(), true, false},
      {(root_ / "folder").string(), true, true},
      {(root_ / "folder/").string(), true, true},
      {(root_ / "link-to-folder").string(), true, true},
      {(root_ / "dangling").string(), false, false},
      {(root_ / "missing").string(), false, false},
      {(root_ / "file.txt/below").string(), false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    bool isDirectory = !c.isDirectory;  // must be overwritten when the path exists
    EXPECT_EQ(files->fileExistsAtPathisDirectory(c.path, &isDirectory), c.exists);
    // The flag is compared only for paths that exist; its value for a missing path is left open.
    if (c.exists) {
      EXPECT_EQ(isDirectory, c.isDirectory);
    }
    EXPECT_EQ(files->fileExistsAtPath(c.path), c.exists);
  }
}

TEST_F(NSFileManagerTest, CreateFolderWithAndWithoutIntermediates) {
  auto deep = (root_ / "a/b/c").string();
  // The parents a and a/b are missing, so this must fail and leave nothing half made, which the
  // next line checks.
  EXPECT_FALSE(files->createDirectoryAtPathwithIntermediateDirectories(deep, false));
  EXPECT_FALSE(fs::exists(root_ / "a"));
  EXPECT_TRUE(files->createDirectoryAtPathwithIntermediateDirectories(deep, true));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(
      files->createDirectoryAtPathwithIntermediateDirectories(deep, true));  // already there
  // An existing folder counts as success above, but a plain file in its place does not.
  writeText(root_ / "plain", "x");
  EXPECT_FALSE(
      files->createDirectoryAtPathwithIntermediateDirectories((root_ / "plain").string(), true));
}

TEST_F(NSFileManagerTest, RemovesAFolderWithEverythingInIt) {
  // Two levels of files and an empty folder make the removal recursive; "keep" sits beside the
  // tree to show that siblings stay.
  writeText(root_ / "URLCACHE/one/data", "1");
  writeText(root_ / "URLCACHE/one/info", "2");
  writeText(root_ / "URLCACHE/two", "3");
  fs::create_directories(root_ / "URLCACHE/empty");
  writeText(root_ / "keep", "4");

  EXPECT_TRUE(files->removeItemAtPath((root_ / "URLCACHE").string()));
  EXPECT_FALSE(fs::exists(root_ / "URLCACHE"));
  EXPECT_TRUE(fs::exists(root_ / "keep"));
  // A second removal fails because nothing is left to remove. The next call shows that a single
  // file is accepted as well as a folder.
  EXPECT_FALSE(files->removeItemAtPath((root_ / "URLCACHE").string()));
  EXPECT_TRUE(files->removeItemAtPath((root_ / "keep").string()));
  EXPECT_FALSE(fs::exists(root_ / "keep"));
}

TEST_F(NSFileManagerTest, ListsNamesOfAFolder) {
  // Written in reverse, so the sorted result cannot come from the order of creation. The list
  // holds bare names, includes folders and does not descend into sub.
  writeText(root_ / "list/b.txt", "");
  writeText(root_ / "list/a.txt", "");
  fs::create_directories(root_ / "list/sub");
  writeText(root_ / "list/sub/hidden-below", "");
  EXPECT_EQ(files->contentsOfDirectoryAtPath((root_ / "list").string()),
            (std::vector<std::string>{"a.txt", "b.txt", "sub"}));
  // A plain file and a missing path both give an empty list, so the result alone does not tell
  // them from an empty folder.
  EXPECT_TRUE(files->contentsOfDirectoryAtPath((root_ / "list/a.txt").string()).empty());
  EXPECT_TRUE(files->contentsOfDirectoryAtPath((root_ / "missing").string()).empty());
}

TEST_F(NSFileManagerTest, SearchPathsLiveInTheDeviceFolder) {
  struct Case {
    NSSearchPathDirectory directory;
    const char* relative;
  } cases[] = {
      {NSCachesDirectory, "Library/Caches"},
      {NSDocumentDirectory, "Documents"},
      {NSLibraryDirectory, "Library"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    auto expanded = NSSearchPathForDirectoriesInDomains(c.directory, NSUserDomainMask, true);
    // With the last argument false the path stays in its "~/" form. Expanding that form below must
    // give the same string as asking for the expanded one, which ties the two functions together.
    auto tilde = NSSearchPathForDirectoriesInDomains(c.directory, NSUserDomainMask, false);
    ASSERT_EQ(expanded.size(), 1u);
    ASSERT_EQ(tilde.size(), 1u);
    EXPECT_EQ(expanded[0], (device_ / c.relative).string());
    EXPECT_EQ(tilde[0], std::string("~/") + c.relative);
    EXPECT_EQ(stringByExpandingTildeInPath(tilde[0]), expanded[0]);
  }
}

TEST_F(NSFileManagerTest, ExpandsOnlyALeadingTilde) {
  // The tilde is replaced only when it is the whole text or is followed by a slash at the very
  // start. "~other/x" and a tilde in the middle stay as they are.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"~", device_.string()},
      {"~/Library/Caches/URLCACHE", (device_ / "Library/Caches/URLCACHE").string()},
      {"/abs/~/x", "/abs/~/x"},
      {"~other/x", "~other/x"},
      {"relative", "relative"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(stringByExpandingTildeInPath(c.in), c.out);
  }
}

}  // namespace
