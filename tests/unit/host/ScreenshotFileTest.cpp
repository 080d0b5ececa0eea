// Where `screenshot PATH` writes: a relative PATH under the device's Screenshots/, no folder made
// but that one, and a failed write that says why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "host/phone/ScreenshotFile.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh folder tree: an empty device folder, an existing folder outside it, and a
// plain file to stand where a folder is wanted.
class ScreenshotFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    // The removal that follows clears what an aborted run with the same id may have left.
    root_ = fs::temp_directory_path() / ("corvel-shot-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "device");
    fs::create_directories(root_ / "elsewhere");
    std::ofstream(root_ / "a-file") << "x";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(ScreenshotFileTest, ARelativePathIsUnderTheDevicesScreenshotsAndNoOtherFolderIsMade) {
  const fs::path device = root_ / "device";
  struct Case {
    std::string path;
    std::optional<fs::path> file;  // none: refused
    const char* reason;            // part of the refusal
  };
  // A relative path is joined to Screenshots, so "missing/shot.png" is refused for the absent
  // folder within it, while an absolute path is kept as given. The last case passes its length of
  // 7, because a string built from the bare literal would end at the NUL and be just "a".
  const Case cases[] = {
      {"shot.png", device / "Screenshots" / "shot.png", ""},
      {(root_ / "elsewhere" / "shot.png").string(), root_ / "elsewhere" / "shot.png", ""},
      {"missing/shot.png", std::nullopt, "no folder"},
      {(root_ / "missing" / "shot.png").string(), std::nullopt, "no folder"},
      {(root_ / "a-file" / "shot.png").string(), std::nullopt, "not a folder"},
      {"", std::nullopt, "no file"},
      {"shots/..", std::nullopt, "not a file name"},
      {std::string("a\0b.png", 7), std::nullopt, "NUL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto resolved = ScreenshotFile::resolve(c.path, device);
    // Has to stop the test on a mismatch, since the lines below read either the path or the error,
    // and only one of them is there.
    ASSERT_EQ(resolved.ok(), c.file.has_value()) << (resolved ? "" : resolved.error());
    if (c.file)
      EXPECT_EQ(*resolved, *c.file);
    else
      EXPECT_NE(resolved.error().find(c.reason), std::string::npos) << resolved.error();
  }
  // SetUp makes only the device folder, so Screenshots can only have come from resolve.
  EXPECT_TRUE(fs::is_directory(device / "Screenshots"));
  EXPECT_FALSE(fs::exists(device / "Screenshots" / "missing"));
  EXPECT_FALSE(fs::exists(root_ / "missing"));
}

// A panel's or a flow's path stays under Screenshots/; the person at the console keeps theirs.
TEST_F(ScreenshotFileTest, AScriptsPathStaysUnderScreenshotsAndThePersonsGoesWhereItSays) {
  const fs::path device = root_ / "device";
  const fs::path shots = device / "Screenshots";
  fs::create_directories(shots / "sub");
  fs::create_symlink(root_ / "elsewhere", shots / "out");
  fs::create_symlink(root_ / "a-file", shots / "victim.png");
  using Asker = ScreenshotFile::Asker;
  struct Case {
    std::string path;
    Asker asker;
    std::optional<fs::path> file;  // none: refused
    const char* reason;            // part of the refusal
  };
  const std::string absolute = (root_ / "elsewhere" / "victim.txt").string();
  const Case cases[] = {
      {"shot.png", Asker::Script, shots / "shot.png", ""},
      {"sub/shot.png", Asker::Script, shots / "sub" / "shot.png", ""},
      {"./sub/shot.png", Asker::Script, shots / "." / "sub" / "shot.png", ""},
      {absolute, Asker::Script, std::nullopt, "not an absolute path"},
      {"/etc/x.png", Asker::Script, std::nullopt, "not an absolute path"},
      {"../../../../elsewhere/victim.txt", Asker::Script, std::nullopt, "no \"..\""},
      {"sub/../shot.png", Asker::Script, std::nullopt, "no \"..\""},
      {"out/victim.txt", Asker::Script, std::nullopt, "symbolic link"},
      {"victim.png", Asker::Script, std::nullopt, "symbolic link"},
      {"missing/shot.png", Asker::Script, std::nullopt, "no folder"},
      // The person at the machine: an absolute path where it says, a link followed.
      {absolute, Asker::Person, root_ / "elsewhere" / "victim.txt", ""},
      {"out/victim.txt", Asker::Person, shots / "out" / "victim.txt", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.asker == Asker::Script ? " (a script)" : " (the person)"));
    auto resolved = ScreenshotFile::resolve(c.path, device, c.asker);
    ASSERT_EQ(resolved.ok(), c.file.has_value())
        << (resolved ? resolved->string() : resolved.error());
    if (c.file) {
      EXPECT_EQ(*resolved, *c.file);
    } else {
      EXPECT_NE(resolved.error().find(c.reason), std::string::npos) << resolved.error();
      EXPECT_NE(resolved.error().find("Screenshots/"), std::string::npos) << resolved.error();
    }
  }
}

TEST_F(ScreenshotFileTest, WritesTheBytesWholeOrSaysWhyInTheSystemsWords) {
  const fs::path file = root_ / "elsewhere" / "shot.png";
  // write returns an error text or nothing, so a false result means success.
  ASSERT_FALSE(ScreenshotFile::write(file, "PNG bytes"));
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "PNG bytes");

  // A folder where the file would go: the rename cannot replace it.
  auto error = ScreenshotFile::write(root_ / "elsewhere", "PNG bytes");
  ASSERT_TRUE(error);
  // The expected words come from strerror for EISDIR, not from a fixed text, so the check holds
  // whatever wording the system uses. The message must name the target path too.
  EXPECT_NE(error->find(std::strerror(EISDIR)), std::string::npos) << *error;
  EXPECT_NE(error->find((root_ / "elsewhere").string()), std::string::npos) << *error;
  // Nothing half-written is left beside it.
  for (const auto& entry : fs::directory_iterator(root_))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

}  // namespace
