// The runner's reports carry what the page and the device said, which is outside text: the
// JUnit file stays well-formed XML whatever it holds, and names each failure's file and line.
#include <gtest/gtest.h>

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

// Each row puts one kind of troublesome text into the failure and checks two things: the raw form
// is gone, and what replaces it is there. Checking only the first would let a report pass that
// dropped the text altogether.
TEST(JUnitReport, TextFromOutsideCannotBreakTheXml) {
  struct Case {
    const char* what;
    std::string got;
    std::string absent;   // never in the file as it is
    std::string present;  // what stands for it
  };
  // Markup and quotes become entities. A control character has no legal form in XML 1.0, not even
  // as an entity, so it is replaced by a question mark. For the bytes that are not UTF-8 only the
  // readable part before them is asked for, not what stands in their place.
  const Case cases[] = {
      {"markup", "</failure><testcase name=\"x\"/>", "</failure><testcase", "&lt;/failure&gt;"},
      {"quotes in an attribute", "\" onload=\"x", "\" onload=\"", "&quot; onload=&quot;x"},
      {"an ampersand", "a & b", "a & b", "a &amp; b"},
      {"a control character", std::string("bell\x07"), "\x07", "bell?"},
      {"bytes that are not UTF-8", std::string("bad\xff\xfe"), "\xff", "bad"},
  };
  for (const auto& c : cases) {
    auto xml = JUnitReport::xml({failed(c.got)});
    // The search covers the whole document, so the raw text may not show up in an attribute or in
    // an element's body.
    EXPECT_EQ(xml.find(c.absent), std::string::npos) << c.what << "\n" << xml;
    EXPECT_NE(xml.find(c.present), std::string::npos) << c.what << "\n" << xml;
  }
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

}  // namespace
