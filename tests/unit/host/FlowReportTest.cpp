// The runner's reports carry what the page and the device said, which is outside text: the
// JUnit file stays well-formed XML whatever it holds, and names each failure's file and line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "host/flow/FlowReport.h"
#include "host/flow/JUnitReport.h"

namespace {

// A failed result with each part of the report filled in. Only what came instead varies, as that
// is where a test puts its outside text.
FlowResult failed(const std::string& got) {
  FlowResult r;
  r.name = "composer";
  r.file = "app/flows/composer.yaml";
  r.stepsRun = 3;
  // Two times that must not be mixed up: the whole run, device start included, and below it the
  // steps alone.
  r.duration = std::chrono::milliseconds(2500);
  r.stepsDuration = std::chrono::microseconds(1'234'567);
  // Designated initializers have to follow the order in which FlowFailure declares its fields, so
  // reordering that struct means reordering this.
  r.failure = FlowFailure{.line = 4,
                          .step = "expectAlert: {title: 提示信息}",
                          .expected = "an alert event with {\"title\":\"提示信息\"} within 5.0 s",
                          .got = got,
                          .events = {"-1.0s {\"event\":\"alert\"}"},
                          .log = {"-0.5s a log line"},
                          .screenshot = "out/composer.png"};
  return r;
}

TEST(FlowReport, AFailureNamesTheFlowTheStepWhatWasExpectedAndWhatCame) {
  // The whole text is compared, so spacing and the order of the sections are pinned too. The
  // steps' 1,234,567 microseconds appear as 1.235 s, rounded to three places, and the total of
  // 2500 ms as 2.5 s.
  auto text = FlowReport::text(failed("no alert event"));
  EXPECT_EQ(text,
            "FAIL composer (3 steps held in 1.235 s; 2.5 s with the device's start)\n"
            "  flow:     composer\n"
            "  step:     app/flows/composer.yaml:4  expectAlert: {title: 提示信息}\n"
            "  expected: an alert event with {\"title\":\"提示信息\"} within 5.0 s\n"
            "  got:      no alert event\n"
            "  events of the last 10 s:\n"
            "    -1.0s {\"event\":\"alert\"}\n"
            "  log:\n"
            "    -0.5s a log line\n"
            "  screenshot: out/composer.png\n");
}

TEST(JUnitReport, TextFromOutsideCannotBreakTheXml) {
  struct Case {
    const char* what;
    std::string got;
    std::string absent;   // never in the file as it is
    std::string present;  // what stands for it
  };
  const Case cases[] = {
      {"markup", "</failure><testcase name=\"x\"/>", "</failure><testcase", "&lt;/failure&gt;"},
      {"quotes in an attribute", "\" onload=\"x", "\" onload=\"", "&quot; onload=&quot;x"},
      {"an ampersand", "a & b", "a & b", "a &amp; b"},
      {"a control character", std::string("bell\x07"), "\x07", "bell?"},
      {"bytes that are not UTF-8", std::string("bad\xff\xfe"), "\xff", "bad"},
      {"U+FFFE", "bad \xEF\xBF\xBE end", "\xEF\xBF\xBE", "got:      bad ? end\n"},
      {"U+FFFF", "bad \xEF\xBF\xBF end", "\xEF\xBF\xBF", "got:      bad ? end\n"},
      {"a NUL", std::string("a\0b", 3), std::string("\0", 1), "got:      a?b\n"},
      {"an escape sequence", "\x1b[2Jgone", "\x1b", "got:      ?[2Jgone\n"},
      {"DEL", "a\x7f", "\x7f", "got:      a?\n"},
      {"a C1 control (a terminal's CSI)",
       "a\xC2\x9B"
       "2J",
       "\xC2\x9B", "got:      a?2J\n"},
      {"a lone surrogate encoded as UTF-8",
       "sur\xED\xA0\x80"
       "x",
       "\xED\xA0\x80", "got:      sur???x\n"},
      {"a sequence cut short at the end", "cut\xE4\xB8", "\xE4\xB8", "got:      cut??\n"},
      {"a sequence cut short by ASCII",
       "cut\xF0\x9F"
       "ok",
       "\xF0\x9F", "got:      cut??ok\n"},
      {"an overlong slash", "over\xC0\xAF", "\xC0\xAF", "got:      over??\n"},
      {"beyond U+10FFFF", "big\xF4\x90\x80\x80", "\xF4\x90", "got:      big????\n"},
      // What is text stays as it is, however far from ASCII.
      {"text of every length", "é 提示 \U0001F600 \uFFFD \U0010FFFD", " ? ",
       "got:      é 提示 \U0001F600 \uFFFD \U0010FFFD\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto xml = JUnitReport::xml({failed(c.got)});
    EXPECT_EQ(xml.find(c.absent), std::string::npos) << xml;
    EXPECT_NE(xml.find(c.present), std::string::npos) << xml;
    // The readable report, printed on a terminal, replaces the same characters (markup stands
    // as it is there: it has no XML to escape for).
    if (c.present.find('&') != std::string::npos) continue;
    auto text = FlowReport::text(failed(c.got));
    EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
    EXPECT_NE(text.find(c.present), std::string::npos) << text;
  }
}

TEST(FlowReport, PrintableKeepsTabsAndLineBreaksAndReplacesEachByteThatIsNoCharacter) {
  EXPECT_EQ(FlowReport::printable("a\tb\r\nc"), "a\tb\r\nc");
  EXPECT_EQ(FlowReport::printable(""), "");
  // A stray continuation byte, then the text it interrupted.
  EXPECT_EQ(FlowReport::printable("\x80提示"), "?提示");
  EXPECT_EQ(FlowReport::printable("\xEF\xBF"), "??");
}

TEST(JUnitReport, OneTestcaseAFlowAndAFailureWithItsFileAndLine) {
  // No failure is set, and that alone makes the flow count as passed.
  FlowResult passed;
  passed.name = "badge";
  passed.file = "app/flows/badge.yaml";
  passed.duration = std::chrono::milliseconds(1234);
  auto xml = JUnitReport::xml({passed, failed("no alert event")});
  // The counts come from the two results given: two flows, one of them with a failure.
  EXPECT_NE(xml.find("<testsuite name=\"flows\" tests=\"2\" failures=\"1\""), std::string::npos)
      << xml;
  // A passed flow is a single closed element with nothing inside. Its 1234 ms are written as
  // seconds, 1.234.
  EXPECT_NE(xml.find("<testcase classname=\"flows\" name=\"badge\" file=\"app/flows/badge.yaml\" "
                     "time=\"1.234\"/>"),
            std::string::npos)
      << xml;
  // The message opens with the flow's file and the failed step's line, 4, joined by a colon, so
  // the place can be read from the message alone.
  EXPECT_NE(xml.find("<failure message=\"app/flows/composer.yaml:4: expected an alert event"),
            std::string::npos)
      << xml;
}

// The report asked for is written wherever its folder should be, or the run hears why not.
TEST(JUnitReport, TheFileIsWrittenIntoAFolderMadeForItOrSaysWhyNot) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("corvel-junit-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "a-folder");
  std::ofstream(root / "a-file") << "x";
  struct Case {
    fs::path file;
    const char* refusal;  // empty: written
  };
  const Case cases[] = {
      {root / "out" / "new" / "flows.xml", ""},
      {root / "flows.xml", ""},
      {root / "a-folder", "it is a folder"},
      {root / "a-file" / "flows.xml", "cannot make its folder"},
      {root / "a-file" / "deeper" / "flows.xml", "cannot make its folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    auto prepared = JUnitReport::prepare(c.file);
    auto written = JUnitReport::write(c.file, {failed("no alert event")});
    if (*c.refusal == 0) {
      EXPECT_FALSE(prepared) << *prepared;
      ASSERT_FALSE(written) << *written;
      std::ifstream in(c.file, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                JUnitReport::xml({failed("no alert event")}));
      continue;
    }
    ASSERT_TRUE(prepared);
    EXPECT_NE(prepared->find(c.refusal), std::string::npos) << *prepared;
    EXPECT_NE(prepared->find(c.file.string()), std::string::npos) << *prepared;
    ASSERT_TRUE(written);
    EXPECT_NE(written->find(c.refusal), std::string::npos) << *written;
  }
  // A write that failed leaves no half file behind.
  for (const auto& entry : fs::recursive_directory_iterator(root))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  fs::remove_all(root);
}

}  // namespace
