// Atomic writes that a dying process left half done: their new files are swept from a folder the
// first time this process writes there, and nothing else is.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/foundation/Files.h"

namespace {

namespace fs = std::filesystem;

// The id of a process that has ended (and been reaped).
pid_t endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

class InterruptedWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own each time: a folder is swept once in a process.
    static int made = 0;
    folder_ = fs::temp_directory_path() /
              ("corvel-sweep-" + std::to_string(::getpid()) + "-" + std::to_string(made++));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  void touch(const std::string& name) {
    std::FILE* file = std::fopen((folder_ / name).c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }

  fs::path folder_;
};

TEST_F(InterruptedWritesTest, OnlyTheNewFilesOfEndedProcessesGo) {
  const std::string dead = std::to_string(endedProcess());
  const std::string self = std::to_string(::getpid());
  const std::string parent = std::to_string(::getppid());
  struct Case {
    std::string name;
    bool swept;
  } cases[] = {
      {"entry.plist.tmp-" + dead + "-0", true},
      {"0123abcd.tmp-" + dead + "-17", true},
      {"entry.plist.tmp-" + self + "-1", false},    // this process may still rename it
      {"entry.plist.tmp-" + parent + "-2", false},  // a live process
      {"entry.plist", false},
      {".tmp-" + dead + "-0", false},  // no file's own name before the mark
      {"entry.tmp-" + dead, false},
      {"entry.tmp-" + dead + "-", false},
      {"entry.tmp-x" + dead + "-0", false},
      {"entry.tmp-" + dead + "-0.bak", false},
      {"entry.tmp-0-0", false},
  };
  for (const auto& c : cases) touch(c.name);
  fs::create_directories(folder_ / ("folder.tmp-" + dead + "-3"));

  ASSERT_TRUE(ns::writeFileAtomically(folder_ / "written", "new"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(folder_ / c.name), !c.swept);
  }
  EXPECT_TRUE(fs::is_directory(folder_ / ("folder.tmp-" + dead + "-3")));
  EXPECT_EQ(ns::readFile(folder_ / "written"), "new");
}

TEST_F(InterruptedWritesTest, AFolderIsSweptOncePerProcess) {
  const std::string dead = std::to_string(endedProcess());
  touch("first.tmp-" + dead + "-0");
  ns::sweepInterruptedWrites(folder_);
  EXPECT_FALSE(fs::exists(folder_ / ("first.tmp-" + dead + "-0")));
  // Left after the sweep: later uses of the folder in this process do not look again.
  touch("second.tmp-" + dead + "-0");
  ASSERT_TRUE(ns::writeFileAtomically(folder_ / "written", "new"));
  ns::sweepInterruptedWrites(folder_ / "." / "");
  EXPECT_TRUE(fs::exists(folder_ / ("second.tmp-" + dead + "-0")));
}

}  // namespace
