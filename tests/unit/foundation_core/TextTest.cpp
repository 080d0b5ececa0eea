/*
 * Checks the text, data, log and file helpers of the foundation layer. Formatting, number parsing
 * and splitting are pure functions tested by value. The log test listens to NSLog through a
 * capture and a sink, and the file tests work in a folder under the temporary directory named by
 * process id, cleared at the start and removed at the end.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "platform/foundation/Files.h"
#include "platform/foundation/NSData.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"

TEST(FormatTest, FillsPlaceholdersInOrderWithTheirTextForms) {
  auto data = NSData::dataWithString("\x01\xab");
  EXPECT_EQ(ns::format("didFinish: %@; stillLoading:%@", std::string("http://a/b"), "NO"),
            "didFinish: http://a/b; stillLoading:NO");
  // A null reference prints as (null), and so does a placeholder with no argument left, as in the
  // last case below.
  EXPECT_EQ(ns::format("Registfail%@", Ref<NSObject>()), "Registfail(null)");
  EXPECT_EQ(ns::format("%@-%@", 42, data), "42-<01ab>");
  EXPECT_EQ(ns::format("100%% %@", "x"), "100% x");
  EXPECT_EQ(ns::format("%@ %@", "only"), "only (null)");
}

TEST(FormatTest, LeadingNumbersOfTexts) {
  struct Case {
    const char* text;
    double version;
    // The two columns stop at different places: "7.1.2" gives 7.1 up to the second dot and 7 up to
    // the first, and ".5" has no integer digits, so 0.
    long long integer;
  } cases[] = {
      {"7.1.2", 7.1, 7}, {"8.0.2", 8.0, 8}, {"10", 10, 10}, {"abc", 0, 0},       {"", 0, 0},
      {" 5x", 5, 5},     {"-3", -3, -3},    {".5", 0.5, 0}, {"9.3beta", 9.3, 9}, {"+2", 2, 2},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(ns::leadingDouble(c.text), c.version) << c.text;
    EXPECT_EQ(ns::leadingInteger(c.text), c.integer) << c.text;
  }
}

TEST(FormatTest, LeadingIntegerStopsAtTheEndsOfItsRange) {
  constexpr long long kMax = std::numeric_limits<long long>::max();
  EXPECT_EQ(ns::leadingInteger("9223372036854775807"), kMax);
  EXPECT_EQ(ns::leadingInteger("9223372036854775808"), kMax);
  EXPECT_EQ(ns::leadingInteger("99999999999999999999999"), kMax);
  // The lower end is -kMax, one above the smallest long long: the digits are held at kMax and the
  // sign goes on that.
  EXPECT_EQ(ns::leadingInteger("-99999999999999999999999"), -kMax);
  // Eighteen nines are still in range and must come back exact, not clamped.
  EXPECT_EQ(ns::leadingInteger("999999999999999999"), 999999999999999999LL);
}

TEST(FormatTest, SplitKeepsEmptyPieces) {
  EXPECT_EQ(ns::split("a,,b,", ","), (std::vector<std::string>{"a", "", "b", ""}));
  // An empty text is one empty piece, not none, so the result has at least one element here.
  EXPECT_EQ(ns::split("", ","), (std::vector<std::string>{""}));
}

TEST(DataTest, DescriptionOfAPushTokenHasABlankAfterEveryFourthByte) {
  std::vector<std::uint8_t> token(32);
  // The bytes run 01, 0a, 13, 1c, 25 and so on, and the cast wraps past 255: i = 29 gives 262,
  // stored as 6.
  for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(i * 9 + 1);
  std::string text = NSData(token).description();
  // 32 bytes make 64 hex digits, 7 blanks between the 8 groups and 2 angle brackets: 73. No blank
  // follows the last group.
  EXPECT_EQ(text.size(), 73u);
  EXPECT_EQ(text.substr(0, 20), "<010a131c 252e3740 4");
  EXPECT_EQ(text.back(), '>');
  EXPECT_NE(text[text.size() - 2], ' ');
  EXPECT_EQ(NSData().description(), "<>");
  EXPECT_EQ(NSData({0xde, 0xad, 0xbe, 0xef}).description(), "<deadbeef>");
}

TEST(LogTest, LinesCarryTimeProcessAndThreadBeforeTheText) {
  ns::LogCapture capture;
  std::string whole;
  // The sink gets the whole line with its prefix, while the capture keeps only the text. whole is
  // overwritten by each line, so the checks below see the "100%" one.
  int token = ns::addLogSink([&](const std::string& line, const std::string&) { whole = line; });
  NSLog("toSlow:%@", "http://x/a.png");
  // A lone percent sign at the end is kept as it is.
  NSLog("100%");
  ns::removeLogSink(token);
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"toSlow:http://x/a.png", "100%"}));
  // "YYYY-MM-DD HH:MM:SS.mmm name[pid:tid] text"
  ASSERT_GT(whole.size(), 24u);
  // Positions in the time stamp: 4 is the first dash, 10 the blank after the date, 19 the dot
  // before the milliseconds.
  EXPECT_EQ(whole[4], '-');
  EXPECT_EQ(whole[10], ' ');
  EXPECT_EQ(whole[19], '.');
  EXPECT_NE(whole.find("["), std::string::npos);
  EXPECT_NE(whole.find(":"), std::string::npos);
  EXPECT_TRUE(whole.ends_with("] 100%"));
}

TEST(FilesTest, AtomicWriteReplacesWholeAndLeavesNoTemporaryFiles) {
  auto dir = std::filesystem::temp_directory_path() / ("files-test-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  auto file = dir / "sub" / "a.plist";
  // Also shows that the missing folders dir and sub are created by the write.
  ASSERT_TRUE(ns::writeFileAtomically(file, "first"));
  ASSERT_TRUE(ns::writeFileAtomically(file, "second"));
  EXPECT_EQ(ns::readFile(file).value_or(""), "second");
  std::size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir / "sub")) ++entries;
  EXPECT_EQ(entries, 1u);
  // A folder that cannot be written keeps the old file whole.
  std::filesystem::permissions(
      dir / "sub", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  bool wrote = ns::writeFileAtomically(file, "third");
  // Put back before the checks, since remove_all cannot empty a folder without write permission.
  std::filesystem::permissions(dir / "sub", std::filesystem::perms::owner_all);
  // Root is not held back by the permission bits, so for it the write may succeed and the old
  // content need not remain.
  if (getuid() != 0) {
    EXPECT_FALSE(wrote);
  }
  if (!wrote) {
    EXPECT_EQ(ns::readFile(file).value_or(""), "second");
  }
  std::filesystem::remove_all(dir);
}

TEST(FilesTest, ReadingBytesIsBoundedAndRefusesWhatIsNotAFile) {
  auto dir = std::filesystem::temp_directory_path() / ("files-read-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "folder");
  ASSERT_TRUE(ns::writeFileAtomically(dir / "five", "12345"));
  ASSERT_TRUE(ns::writeFileAtomically(dir / "empty", ""));
  struct Case {
    const char* name;
    std::size_t maxBytes;
    std::optional<std::string> expected;
  } cases[] = {
      {"five", 5, "12345"},          {"five", 4, std::nullopt},    {"empty", 0, ""},
      {"missing", 10, std::nullopt}, {"folder", 10, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " max " + std::to_string(c.maxBytes));
    auto bytes = ns::readFileBytes(dir / c.name, c.maxBytes);
    // Ends the test on a mismatch, so c.expected is known to hold a value where it is read below.
    ASSERT_EQ(bytes.has_value(), c.expected.has_value());
    if (bytes) {
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *c.expected);
    }
    auto data = NSData::dataWithContentsOfFile((dir / c.name).string(), c.maxBytes);
    EXPECT_EQ(data != nullptr, c.expected.has_value());
  }
  ASSERT_TRUE(NSData::dataWithString("new")->writeToFileatomically((dir / "five").string(), true));
  EXPECT_EQ(NSData::dataWithContentsOfFile((dir / "five").string())->view(), "new");
  std::filesystem::remove_all(dir);
}
