#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "cache/AnswerBytesMemo.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace answer_bytes_memo_test {

class AnswerBytesMemoTest : public ::testing::Test {
 protected:
  AnswerBytesMemoTest() {
    std::string pattern = (fs::temp_directory_path() / "answer-memo-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  ~AnswerBytesMemoTest() override {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  std::string write(const std::string& name, const std::string& contents) {
    auto path = folder_ / name;
    auto temp = folder_ / (name + ".new");
    std::ofstream(temp, std::ios::binary) << contents;
    fs::rename(temp, path);  // as the image cache writes: a new file over the old
    return path.string();
  }
  // An answer made from the file's contents, counted.
  AnswerBytesMemo::Make from(const std::string& path) {
    return [this, path] {
      ++makes;
      std::ifstream in(path, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      return AnswerBytesMemo::Made{
          text.empty() ? nullptr : NSData::dataWithString("answer:" + text), true};
    };
  }
  fs::path folder_;
  int makes = 0;
};

AnswerBytesMemo::Options immediate(std::size_t maxBytes = 1u << 20) {
  // With no settling time a file written a moment ago may be remembered at once, so the tests need
  // no sleeps.
  return {.maxBytes = maxBytes, .maxEntries = 64, .settle = 0ns};
}

TEST_F(AnswerBytesMemoTest, AnUnchangedFileIsAnsweredFromMemoryAndAReplacedOneAnew) {
  AnswerBytesMemo memo(immediate());
  auto path = write("a", "one");
  EXPECT_EQ(memo.answerFor(path, from(path))->view(), "answer:one");
  EXPECT_EQ(memo.answerFor(path, from(path))->view(), "answer:one");
  EXPECT_EQ(makes, 1);
  // As long as "one", so the file's size alone can't give the change away.
  write("a", "two");
  EXPECT_EQ(memo.answerFor(path, from(path))->view(), "answer:two");
  EXPECT_EQ(makes, 2);
}

TEST_F(AnswerBytesMemoTest, NothingIsKeptForAMissingOrUnsettledFileOrAnEmptyAnswer) {
  struct Case {
    const char* what;
    AnswerBytesMemo::Options options;
    bool fileThere;
    std::string contents;
  };
  const Case cases[] = {
      {"missing file", immediate(), false, "x"},
      {"just written", {.maxBytes = 1u << 20, .maxEntries = 64, .settle = 1h}, true, "x"},
      {"empty answer", immediate(), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    makes = 0;
    AnswerBytesMemo memo(c.options);
    std::string path = (folder_ / "c").string();
    // Takes away the file of the case before, leaving fileThere to decide whether there is one.
    fs::remove(path);
    if (c.fileThere) path = write("c", c.contents);
    memo.answerFor(path, from(path));
    memo.answerFor(path, from(path));
    EXPECT_EQ(makes, 2);
    EXPECT_EQ(memo.entryCount(), 0u);
  }
}

TEST_F(AnswerBytesMemoTest, AnAnswerMadeFromElsewhereIsNotKeptForTheFile) {
  // The caller read what stands for the file somewhere else (a newer picture in memory, a write
  // still queued): that answer says nothing of the file.
  AnswerBytesMemo memo(immediate());
  auto path = write("e", "on disk");
  const auto elsewhere = [this] {
    ++makes;
    return AnswerBytesMemo::Made{NSData::dataWithString("answer:newer"), false};
  };
  EXPECT_EQ(memo.answerFor(path, elsewhere)->view(), "answer:newer");
  EXPECT_EQ(memo.entryCount(), 0u);
  EXPECT_EQ(memo.answerFor(path, from(path))->view(), "answer:on disk");
  EXPECT_EQ(makes, 2);
}

TEST_F(AnswerBytesMemoTest, AFileRemovedIsNoLongerAnsweredFromMemory) {
  AnswerBytesMemo memo(immediate());
  auto path = write("r", "kept");
  memo.answerFor(path, from(path));
  fs::remove(path);
  EXPECT_FALSE(memo.answerFor(path, from(path)));
  EXPECT_EQ(makes, 2);
}

TEST_F(AnswerBytesMemoTest, StaysWithinItsByteBoundDroppingTheLeastRecentlyUsed) {
  AnswerBytesMemo memo(immediate(/*maxBytes=*/3 * 1400));
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i)
    paths.push_back(write(std::string("p").append(std::to_string(i)), std::string(1000, 'a' + i)));
  for (const auto& p : paths) {
    memo.answerFor(p, from(p));
    EXPECT_LE(memo.byteCount(), 3u * 1400);
  }
  EXPECT_LT(memo.entryCount(), 6u);
  makes = 0;
  memo.answerFor(paths.back(), from(paths.back()));  // the latest is still kept
  EXPECT_EQ(makes, 0);
  memo.answerFor(paths.front(), from(paths.front()));  // the first has gone
  EXPECT_EQ(makes, 1);
}

TEST_F(AnswerBytesMemoTest, ClearForgetsEverything) {
  AnswerBytesMemo memo(immediate());
  auto path = write("k", "v");
  memo.answerFor(path, from(path));
  memo.clear();
  EXPECT_EQ(memo.entryCount(), 0u);
  EXPECT_EQ(memo.byteCount(), 0u);
  memo.answerFor(path, from(path));
  EXPECT_EQ(makes, 2);
}

}  // namespace answer_bytes_memo_test
