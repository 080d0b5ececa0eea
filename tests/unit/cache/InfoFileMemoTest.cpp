#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "cache/InfoFileMemo.h"
#include "platform/foundation/Files.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace info_file_memo_test {

constexpr std::size_t kMaxFileBytes = 64u << 10;

// An information file whose time is the given text; the same length of text, the same size.
std::string infoText(const std::string& time, const std::string& mimeType = "text/plain") {
  return "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>time</key><string>" + time +
         "</string><key>MIMEType</key><string>" + mimeType + "</string></dict></plist>";
}

// Kept at once: these tests rewrite files faster than any clock tick and say so by other means.
InfoFileMemo::Options immediate(std::size_t maxEntries = 4096, std::size_t maxBytes = 1u << 20) {
  // A settle time of zero lets a file be kept however recently it was written. With a longer one
  // the fresh files of these tests would be read at each lookup, and the read counts would not
  // hold.
  return {.maxEntries = maxEntries, .maxBytes = maxBytes, .settle = 0ns};
}

class InfoFileMemoTest : public ::testing::Test {
 protected:
  InfoFileMemoTest() {
    // mkdtemp replaces the six X characters in place, hence the writable buffer, and makes a
    // folder with a unique name.
    std::string pattern = (fs::temp_directory_path() / "info-memo-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  ~InfoFileMemoTest() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }
  // Truncates and refills the same file, so the inode stays, where a rename would bring a new one.
  // The temporary stream is closed at the end of the statement, so the text is there for the next
  // lookup.
  static void writeInPlace(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
  }
  static timespec modified(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mtim;
  }
  // Sets access and modification time to the nanosecond. The status-change time cannot be chosen:
  // the system moves it to the present, which leaves a trace even when the modification time is
  // put back.
  static void setModified(const std::string& path, timespec when) {
    const timespec times[2] = {when, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  static std::string timeOf(const InfoFileMemo::Found& found) {
    if (found.state != InfoFileMemo::State::Parsed) return "(not parsed)";
    return found.info->time.value_or("(none)");
  }

  fs::path folder_;
};

TEST_F(InfoFileMemoTest, AnUnchangedFileIsReadOnceAndThenAnsweredFromMemory) {
  InfoFileMemo memo(immediate());
  const std::string file = path("a-otherInfo");
  ASSERT_TRUE(ns::writeFileAtomically(file, infoText("100.000000", "image/png")));
  for (int i = 0; i < 3; ++i) {
    auto found = memo.lookup(file, kMaxFileBytes);
    EXPECT_EQ(timeOf(found), "100.000000");
    EXPECT_EQ(found.info ? found.info->mimeType : std::nullopt, "image/png");
  }
  EXPECT_EQ(memo.fileReads(), 1u);
  EXPECT_EQ(memo.entryCount(), 1u);
}

// Every rewrite keeps the size; what tells them apart is the inode, or the file's times.
TEST_F(InfoFileMemoTest, AChangeOnDiskIsReadAgain) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> change;
    std::string timeAfter;
  } cases[] = {
      {"a new file renamed over it, its modification time set to the old one",
       [](const std::string& file) {
         // Size and modification time will match the old file, so comparing these two alone would
         // miss the change.
         const timespec before = modified(file);
         const std::string next = file + ".next";
         writeInPlace(next, infoText("200.000000"));
         setModified(next, before);
         ASSERT_EQ(::rename(next.c_str(), file.c_str()), 0);
       },
       "200.000000"},
      {"rewritten in place",
       [](const std::string& file) { writeInPlace(file, infoText("300.000000")); }, "300.000000"},
      {"rewritten in place, its modification time set back",
       [](const std::string& file) {
         const timespec before = modified(file);
         writeInPlace(file, infoText("400.000000"));
         setModified(file, before);
       },
       "400.000000"},
      {"only its modification time moved",
       [](const std::string& file) {
         // One nanosecond is enough to cause a second read, though the contents are the same. The
         // remainder keeps the field valid: 999999999 wraps to 0, which is still a different time.
         timespec later = modified(file);
         later.tv_nsec = (later.tv_nsec + 1) % 1'000'000'000;
         setModified(file, later);
       },
       "100.000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InfoFileMemo memo(immediate());
    const std::string file = path("changed-otherInfo");
    ASSERT_TRUE(ns::writeFileAtomically(file, infoText("100.000000")));
    ASSERT_EQ(timeOf(memo.lookup(file, kMaxFileBytes)), "100.000000");
    c.change(file);
    EXPECT_EQ(timeOf(memo.lookup(file, kMaxFileBytes)), c.timeAfter);
    EXPECT_EQ(memo.fileReads(), 2u);
    // The entry read after the change has replaced the old one, so this lookup adds no third read.
    EXPECT_EQ(timeOf(memo.lookup(file, kMaxFileBytes)), c.timeAfter);
    EXPECT_EQ(memo.fileReads(), 2u);
  }
}

TEST_F(InfoFileMemoTest, ARemovedFileIsMissingAndNoLongerKept) {
  InfoFileMemo memo(immediate());
  const std::string file = path("removed-otherInfo");
  ASSERT_TRUE(ns::writeFileAtomically(file, infoText("100.000000")));
  ASSERT_EQ(memo.lookup(file, kMaxFileBytes).state, InfoFileMemo::State::Parsed);
  ASSERT_TRUE(fs::remove(file));
  auto found = memo.lookup(file, kMaxFileBytes);
  EXPECT_EQ(found.state, InfoFileMemo::State::Missing);
  EXPECT_EQ(found.info, nullptr);
  EXPECT_EQ(memo.entryCount(), 0u);
  EXPECT_EQ(memo.byteCount(), 0u);
}

// Damage is not remembered: the second lookup gives the same state and nothing stays in the table.
// In the size case the 65536 digits alone fill the bound and the markup goes past it. A folder
// does exist at its path, so it is damaged and not missing.
TEST_F(InfoFileMemoTest, WhatCannotBeParsedIsDamagedAndNotKept) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"not a property list", [](const std::string& f) { writeInPlace(f, "garbage \xff"); }},
      {"not a dictionary",
       [](const std::string& f) {
         writeInPlace(f,
                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><string>1</string></plist>");
       }},
      {"over the size bound",
       [](const std::string& f) { writeInPlace(f, infoText(std::string(kMaxFileBytes, '1'))); }},
      {"a folder", [](const std::string& f) { fs::create_directory(f); }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InfoFileMemo memo(immediate());
    const std::string file = path("damaged" + std::to_string(n++));
    c.make(file);
    for (int i = 0; i < 2; ++i) {
      auto found = memo.lookup(file, kMaxFileBytes);
      EXPECT_EQ(found.state, InfoFileMemo::State::Damaged);
      EXPECT_EQ(found.info, nullptr);
    }
    EXPECT_EQ(memo.entryCount(), 0u);
  }
}

// Two changes within one clock tick can leave the same times, so a file touched that recently
// might change again without looking different. With a settle time of an hour the new file is too
// recent, giving 3 reads for 3 lookups; with zero the first read is kept.
TEST_F(InfoFileMemoTest, AFileTouchedWithinTheSettleTimeIsReadAgainAtEachLookup) {
  struct Case {
    std::chrono::nanoseconds settle;
    std::uint64_t readsForThreeLookups;
  } cases[] = {{0ns, 1}, {std::chrono::hours(1), 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settle.count());
    InfoFileMemo memo({.settle = c.settle});
    const std::string file = path("recent-otherInfo");
    ASSERT_TRUE(ns::writeFileAtomically(file, infoText("100.000000")));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(timeOf(memo.lookup(file, kMaxFileBytes)), "100.000000");
    EXPECT_EQ(memo.fileReads(), c.readsForThreeLookups);
  }
}

// Whichever bound binds, the least recently used entries leave first, and an entry larger than
// the whole budget is answered but never kept.
TEST_F(InfoFileMemoTest, TheTableStaysWithinItsBoundsDroppingTheLeastRecentlyUsed) {
  // These are 4001 characters, so a budget of 2 * 4500 = 9000 bytes has room for two entries while
  // a third would need over 12000, and a budget of 2000 has no room for one.
  const std::string longTime = "1" + std::string(4000, '0');
  struct Case {
    std::string name;
    InfoFileMemo::Options options;
    std::string time;
    std::size_t keptOfSix;
  } cases[] = {
      {"entries", immediate(3), "100.000000", 3},
      {"bytes", immediate(4096, 2 * 4500), longTime, 2},
      {"one over the budget", immediate(4096, 2000), longTime, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InfoFileMemo memo(c.options);
    std::vector<std::string> files;
    for (int i = 0; i < 6; ++i) {
      files.push_back(path(c.name + std::to_string(i)));
      ASSERT_TRUE(ns::writeFileAtomically(files.back(), infoText(c.time)));
      // The first file is used again after each other one: it is never the least recent.
      for (const auto& file : {files.back(), files.front()}) {
        EXPECT_EQ(timeOf(memo.lookup(file, kMaxFileBytes)), c.time);
        EXPECT_LE(memo.entryCount(), c.options.maxEntries);
        EXPECT_LE(memo.byteCount(), c.options.maxBytes);
      }
    }
    // The last lookups were of files 4, 0, 5 and 0, so three places hold files 0, 4 and 5, and two
    // hold 0 and 5. File 1 is in neither set, hence the one extra read at the end.
    EXPECT_EQ(memo.entryCount(), c.keptOfSix);
    const std::uint64_t reads = memo.fileReads();
    memo.lookup(files.front(), kMaxFileBytes);
    memo.lookup(files.back(), kMaxFileBytes);
    // The two most recent are still kept wherever two fit; the oldest others are read again.
    const std::uint64_t rereads = c.keptOfSix >= 2 ? 0u : 2u;
    EXPECT_EQ(memo.fileReads() - reads, rereads);
    memo.lookup(files[1], kMaxFileBytes);
    EXPECT_EQ(memo.fileReads() - reads, rereads + 1);
  }
}

TEST_F(InfoFileMemoTest, ClearingDropsEverythingKept) {
  InfoFileMemo memo(immediate());
  const std::string file = path("cleared-otherInfo");
  ASSERT_TRUE(ns::writeFileAtomically(file, infoText("100.000000")));
  memo.lookup(file, kMaxFileBytes);
  memo.clear();
  EXPECT_EQ(memo.entryCount(), 0u);
  EXPECT_EQ(memo.byteCount(), 0u);
  EXPECT_EQ(timeOf(memo.lookup(file, kMaxFileBytes)), "100.000000");
  // Clearing does not reset the read count: one read before it and one after make 2.
  EXPECT_EQ(memo.fileReads(), 2u);
}

// Lookups from several threads while another rewrites the files: each answer is one that a file
// held, and the table keeps its bounds (the thread-checked build watches the locking).
TEST_F(InfoFileMemoTest, LookupsFromSeveralThreadsWhileTheFilesChange) {
  InfoFileMemo memo(immediate(3));
  std::vector<std::string> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back(path("shared" + std::to_string(i)));
    ASSERT_TRUE(ns::writeFileAtomically(files.back(), infoText("100.000000")));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    // The thread number is captured by value, as the loop goes on changing it, and shifts the file
    // each reader starts with. The vector is shared by reference and stays unchanged while the
    // threads run.
    readers.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        const std::string time = timeOf(memo.lookup(files[(i + t) % files.size()], kMaxFileBytes));
        if (time != "100.000000" && time != "200.000000") ++unexpected;
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    const std::string& file = files[round % files.size()];
    // A reader should see the whole old or new text; a missing or half-written file would be
    // counted as unexpected. As the number of files is even, files 0, 2 and 4 get 100.000000 again
    // while 1, 3 and 5 change to 200.000000.
    ASSERT_TRUE(ns::writeFileAtomically(file, infoText(round % 2 ? "200.000000" : "100.000000")));
  }
  // Has to come before the joins, since the readers loop until it is set.
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(unexpected, 0);
  EXPECT_LE(memo.entryCount(), 3u);
}

}  // namespace info_file_memo_test
