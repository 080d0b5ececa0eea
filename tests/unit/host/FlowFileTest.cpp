// Flow files are read before anything starts: every way of writing one wrong is refused with
// its file, its line and a reason, and no input (bombs, huge or deep files, hostile patterns)
// makes the reading crash, hang or grow without bound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <ostream>

#include "host/flow/FlowFile.h"
#include "host/flow/FlowVocabulary.h"
#include "host/flow/FlowYaml.h"

namespace fs = std::filesystem;

namespace flow_file_test {

using Kind = FlowStep::Kind;

// One refused input. The text is a std::string because some rows are built at run time, and the
// reason is matched as a substring so that the rest of a message can be reworded without touching
// the table.
struct BadFlow {
  const char* what;
  std::string text;
  int line;
  const char* reason;  // a part of the message
};

// A case is listed and reported by what it is, not as the bytes of the struct.
void PrintTo(const BadFlow& bad, std::ostream* out) {
  *out << bad.what;
}

// The brackets are balanced, so depth is the only thing wrong with the text: nested(2) gives "-
// [[x]]" and a newline.
std::string nested(int depth) {
  return "- " + std::string(static_cast<std::size_t>(depth), '[') + "x" +
         std::string(static_cast<std::size_t>(depth), ']') + "\n";
}

// Nine levels of ten aliases each: a billion "lol"s if anything expanded it.
std::string aliasBomb() {
  std::string text =
      "- {cmd: eval, script: x}\n- a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  // Eight rounds, b to i, on top of the a level written above. Each level holds ten of the one
  // before: a is 10 strings, b 100, and i 10^9.
  for (char c = 'b'; c <= 'i'; ++c) {
    std::string prev(1, static_cast<char>(c - 1));
    text += std::string("- ") + c + ": &" + c + " [";
    // The comma goes before each alias but the first, so round b reads "- b: &b [*a, *a, ...]"
    // with ten aliases.
    for (int i = 0; i < 10; ++i) text += (i ? ", *" : "*") + prev;
    text += "]\n";
  }
  return text;
}

const BadFlow kBadFlows[] = {
    {"an unknown step", "- home\n- flyTo: moon\n", 2, "unknown step \"flyTo\""},
    {"a step word in quotes", "- home\n- \"home\"\n", 2, "a step is a word"},
    {"a wait that is not a number", "- wait: soon\n", 1, "wait must be a number"},
    {"a wait beyond the bound", "- home\n- wait: 100000\n", 2, "at most 600 seconds"},
    {"a badge that is text", "- reopen\n- expectBadge: three\n", 2, "whole number"},
    {"a field the step does not take", "- expectAlert: {titel: x}\n", 1, "no field \"titel\""},
    {"a composer outcome that is not one", "- composer: maybe\n", 1, "sent, cancelled or failed"},
    {"a bare word with an argument", "- home: now\n", 1, "home takes no argument"},
    {"two steps in one item", "- tapOn: ok\n  answerAlert: 确定\n", 1, "one step a list item"},
    {"within on a step that does not wait", "- home: ~\n  within: 3\n", 1, "takes no within"},
    {"a console command the console refuses", "- home\n- {cmd: fly}\n", 2, "fly"},
    {"a console command with a wrong type", "- {cmd: tap, x: left, y: 3}\n", 1, "x"},
    {"quit as a step", "- {cmd: quit}\n", 1, "restart"},
    {"a clock that is not a duration", "- clock: five minutes\n", 1, "+Ns"},
    {"a clock that goes back", "- clock: -5s\n", 1, "+Ns"},
    {"expectNone of no event", "- expectNone: {event: meteor}\n", 1, "not an event"},
    {"a restart from something else", "- restart: {fromNotification: first}\n", 1, "last"},
    {"a map, not a list", "home: 1\n", 1, "a flow is a list of steps"},
    {"an empty file", "", 1, "a flow is a list of steps"},
    {"an empty list", "[]\n", 1, "no steps"},
    {"a key twice", "- {cmd: tap, x: 1, x: 2, y: 3}\n", 1, "appears twice"},
    {"a second document", "- home\n---\n- reopen\n", 2, "one YAML document"},
    {"broken YAML", "- home\n- [reopen\n", 3, "not YAML"},
    {"an anchor", "- home\n- &again reopen\n", 2, "anchors"},
    {"an alias bomb", aliasBomb(), 2, "anchors"},
    {"a tag", "- !!binary aGk=\n", 1, "tags"},
    {"deep nesting", nested(100000), 1, "nested deeper than"},
    {"text that is not UTF-8", "- home\n- tapOn: \"\xff\xfe\"\n", 2, "not UTF-8"},
    {"a backreference (needs backtracking)", "- expectLog: {matches: '(a+)\\1'}\n", 1,
     "not a regular expression"},
    {"a pattern beyond the bound", "- expectLog: '" + std::string(2000, 'a') + "'\n", 1,
     "longer than"},
    {"a file past the size bound", "- home\n#" + std::string(FlowYaml::kMaxBytes, ' ') + "\n", 1,
     "at most"},
    {"a bare store", "- store\n", 1, "store is {version: TEXT, trackViewUrl: URL} or unlisted"},
    {"a store of a word that is not unlisted", "- store: newer\n", 1, "or unlisted, not"},
    {"a store without a version", "- store: {trackViewUrl: \"https://s.example/a\"}\n", 1,
     "store needs the version"},
    {"a store version that is a list", "- store: {version: [2, 0]}\n", 1,
     "store's version must be text"},
    {"a store version that is a map", "- store: {version: {major: 2}}\n", 1,
     "store's version must be text"},
    {"a store version that is null", "- store: {version: ~}\n", 1, "store's version must be text"},
    {"an empty store version", "- store: {version: \"\"}\n", 1, "from 1 to 256 bytes"},
    {"a store version past its bound", "- store: {version: " + std::string(300, '9') + "}\n", 1,
     "from 1 to 256 bytes"},
    {"a store page that is a list", "- store: {version: \"2.0\", trackViewUrl: [a]}\n", 1,
     "store's trackViewUrl must be text"},
    {"a store page past its bound",
     "- store: {version: \"2.0\", trackViewUrl: https://s.example/" + std::string(5000, 'a') +
         "}\n",
     1, "longer than 4096 bytes"},
    {"a store field the store does not have", "- store: {version: \"2.0\", price: 0}\n", 1,
     "no field \"price\" (it takes version, trackViewUrl)"},
    {"a store that waits", "- store: {version: \"2.0\", within: 3}\n", 1, "takes no within"},
    {"a store version that is not UTF-8", "- store: {version: \"2.\xff\"}\n", 1, "not UTF-8"},
};

// Carries nothing but the parameter. Each row runs as a test of its own, so a row that fails does
// not hide the rows after it.
class FlowFileRefuses : public ::testing::TestWithParam<BadFlow> {};

TEST_P(FlowFileRefuses, WithTheFileTheLineAndTheReason) {
  const auto& bad = GetParam();
  // The path is only a label for the message here: the text is handed over directly and no such
  // file is created.
  auto flow = FlowFile::parse(bad.text, "flows/bad.yaml");
  ASSERT_FALSE(flow) << bad.what;
  const std::string prefix = "flows/bad.yaml:" + std::to_string(bad.line) + ": ";
  // rfind with position 0 can match only at the very start, so a result of 0 means that the
  // message begins with the prefix.
  EXPECT_EQ(flow.error().rfind(prefix, 0), 0u) << bad.what << ": " << flow.error();
  EXPECT_NE(flow.error().find(bad.reason), std::string::npos) << bad.what << ": " << flow.error();
  // The message has to fit one line even for the rows whose input is broken across several.
  EXPECT_EQ(flow.error().find('\n'), std::string::npos) << flow.error();
}

// googletest names these tests by the row's index, so a row inserted in the middle renumbers those
// after it. Add new rows at the end if somebody filters by number.
INSTANTIATE_TEST_SUITE_P(BadInput, FlowFileRefuses, ::testing::ValuesIn(kBadFlows));

TEST(FlowFile, AHundredMegabyteFileIsRefusedFromItsSizeWithoutBeingRead) {
  // The process id keeps test processes that run side by side off each other's file. The file is
  // written and closed first because resize_file needs one that exists.
  fs::path file =
      fs::temp_directory_path() / ("corvel-flow-huge-" + std::to_string(::getpid()) + ".yaml");
  { std::ofstream(file) << "- home\n"; }
  // Sparse: the size is there, the bytes are never written (nor read, or this would take long).
  fs::resize_file(file, 100ull * 1024 * 1024);
  // Goes through load, not parse, since only load can look at a file's size before its bytes are
  // in memory.
  auto flow = FlowFile::load(file);
  // Removed before the assertions, so that a failing ASSERT, which leaves the test at once, does
  // not leave the file behind.
  fs::remove(file);
  ASSERT_FALSE(flow);
  EXPECT_EQ(flow.error(), file.string() +
                              ":1: the flow is 104857600 bytes; a flow file is at most " +
                              std::to_string(FlowYaml::kMaxBytes) + " bytes");
}

// What the file holds is quoted in the error, and it may break lines or hold control bytes.
TEST(FlowFile, AnErrorStaysOnOneLineWhateverTheFileQuotes) {
  // The second text is given its length, 4, because it holds a NUL byte at which a plain literal
  // would end.
  for (std::string text :
       {std::string(")\n\n!"), std::string("\xba\xfa\x00\n", 4), std::string("[iuldd\x00np]")}) {
    auto flow = FlowFile::parse(text, "f.yaml");
    ASSERT_FALSE(flow);
    // Only the file name is checked at the start. The line is left open, as this test is about the
    // shape of the message and not about where the fault lies.
    EXPECT_EQ(flow.error().rfind("f.yaml:", 0), 0u) << flow.error();
    // The set is built with its length, 3, so that NUL is one of the characters looked for.
    // Without it the set would stop at the line feed and the carriage return.
    EXPECT_EQ(flow.error().find_first_of(std::string("\n\r\0", 3)), std::string::npos)
        << flow.error();
  }
}

TEST(FlowFile, AMissingFileIsNamed) {
  // A file that cannot be opened comes back as an error value in the same path, line and reason
  // form as a fault in the text, so a caller can print both alike.
  auto flow = FlowFile::load("/nonexistent/flow.yaml");
  ASSERT_FALSE(flow);
  EXPECT_EQ(flow.error(), "/nonexistent/flow.yaml:1: not a readable file");
}

TEST(FlowFile, EachFormOfStepBecomesWhatTheRunnerDoes) {
  auto flow = FlowFile::parse(R"(# the notifications of the demo page
- home
- {cmd: tap, x: 10, y: 20}
- openUrl: corvel://x
- pushToken: success
- pushToken: {fail: no network}
- tapOn: "queueNotification"
- inputText: hello
- scroll
- rotate: landscape-left
- expectAlert: {title: 提示信息, message: 发送成功, within: 10}
- expectBanner: {body: 你好 (queued)}
- expectComposer: {recipients: ["10086", "10010"], body: see you}
- expectBadge: 3
- expectLog: {matches: 'shared to \w+'}
- assertTrue: "demo.log.length > 2"
- expectNone: {event: alert, for: 2.5}
- answerAlert: 确定
- tapBanner
- composer: failed
- share: 微信好友
- restart: {fromNotification: last}
- wait: 2
- clock: +1.5s
- clock: +250ms
- {cmd: clock, advance: 5}
- assertVisible: "ok"
  within: 7
)",
                              "app/flows/notifications.yaml");
  ASSERT_TRUE(flow) << flow.error();
  // The name is the file's name without folder and extension.
  EXPECT_EQ(flow->name, "notifications");
  const auto& s = flow->steps;
  // ASSERT, because the checks below index up to s[25] and would read past the end of a shorter
  // list.
  ASSERT_EQ(s.size(), 26u);
  // A step that comes down to a console command. The command is compared as JSON, so the order of
  // its keys does not matter but the difference between the number 10 and the text "10" does.
  struct Expected {
    std::size_t index;
    Kind kind;
    int line;
    nlohmann::json command;
  };
  // Index 5 is left out because tapOn is a kind of its own, checked below. Some rows show a
  // rewriting: pushToken becomes push-token or push-fail by its argument, and a bare scroll is
  // filled in as dx 0, dy 300.
  const Expected commands[] = {
      {0, Kind::Command, 2, {{"cmd", "home"}}},
      {1, Kind::Command, 3, {{"cmd", "tap"}, {"x", 10}, {"y", 20}}},
      {2, Kind::Command, 4, {{"cmd", "open-url"}, {"url", "corvel://x"}}},
      {3, Kind::Command, 5, {{"cmd", "push-token"}}},
      {4, Kind::Command, 6, {{"cmd", "push-fail"}, {"error", "no network"}}},
      {6, Kind::Command, 8, {{"cmd", "type"}, {"text", "hello"}}},
      {7, Kind::Command, 9, {{"cmd", "scroll"}, {"dx", 0.0}, {"dy", 300.0}}},
      {8, Kind::Command, 10, {{"cmd", "rotate"}, {"orientation", "landscape-left"}}},
  };
  for (const auto& e : commands) {
    EXPECT_EQ(s[e.index].kind, e.kind) << e.index;
    EXPECT_EQ(s[e.index].line, e.line) << e.index;
    EXPECT_EQ(s[e.index].command, e.command) << e.index;
  }
  EXPECT_EQ(s[5].kind, Kind::TapOn);
  EXPECT_EQ(s[5].text, "queueNotification");
  // The source keeps the step as the flow wrote it, quotes included, while the text above has them
  // taken off.
  EXPECT_EQ(s[5].source, "tapOn: \"queueNotification\"");
  EXPECT_EQ(s[9].event, "alert");
  // Only the fields to compare with the event end up in match. The within from the same map is
  // taken out into its own field, or it would be looked for in the event.
  EXPECT_EQ(s[9].match, (nlohmann::json{{"title", "提示信息"}, {"message", "发送成功"}}));
  EXPECT_EQ(s[9].within, std::chrono::seconds(10));
  // The flow says body but the banner event calls it alertBody, so the key is translated here. The
  // composer's body below keeps its name.
  EXPECT_EQ(s[10].match, (nlohmann::json{{"alertBody", "你好 (queued)"}}));
  // This step gives no within, so 5 seconds is the default wait.
  EXPECT_EQ(s[10].within, std::chrono::seconds(5));
  EXPECT_EQ(s[11].match, (nlohmann::json{{"recipients", {"10086", "10010"}}, {"body", "see you"}}));
  EXPECT_EQ(s[12].kind, Kind::ExpectBadge);
  EXPECT_EQ(s[12].number, 3);
  // Single quotes in YAML leave a backslash alone, so the pattern arrives with its \w intact.
  EXPECT_EQ(s[13].text, "shared to \\w+");
  EXPECT_EQ(s[14].kind, Kind::AssertTrue);
  EXPECT_EQ(s[15].kind, Kind::ExpectNone);
  EXPECT_EQ(s[15].event, "alert");
  // The "for" of expectNone lands in seconds, the field that wait and clock use as well, and not
  // in within.
  EXPECT_DOUBLE_EQ(s[15].seconds, 2.5);
  EXPECT_EQ(s[16].kind, Kind::AnswerAlert);
  EXPECT_EQ(s[16].text, "确定");
  EXPECT_EQ(s[17].kind, Kind::TapBanner);
  EXPECT_FALSE(s[17].hasText);
  // Outcomes are kept as the console's numbers: failed is 2, the same number that the recorder
  // reads from "composer 5 2".
  EXPECT_EQ(s[18].number, 2);
  EXPECT_EQ(s[19].kind, Kind::Share);
  // The step keeps the label as written, and turning it into the share target is left to the
  // vocabulary.
  EXPECT_EQ(FlowVocabulary::shareTarget(s[19].text), "wechatsession");
  EXPECT_TRUE(s[20].fromNotification);
  EXPECT_DOUBLE_EQ(s[21].seconds, 2);
  // Both units come out as seconds: +1.5s is 1.5, and +250ms on the next line is 0.25.
  EXPECT_DOUBLE_EQ(s[22].seconds, 1.5);
  EXPECT_DOUBLE_EQ(s[23].seconds, 0.25);
  // Written as a console command, yet it becomes a Clock step and not a Command, so both spellings
  // of a clock step reach the runner as the same kind.
  EXPECT_EQ(s[24].kind, Kind::Clock);
  EXPECT_DOUBLE_EQ(s[24].seconds, 5);
  EXPECT_EQ(s[25].kind, Kind::AssertVisible);
  // Here within stands beside the step's word as a second key of the item, where the alert step
  // had it inside its map. Both places have to work.
  EXPECT_EQ(s[25].within, std::chrono::seconds(7));
  EXPECT_EQ(s[25].line, 27);
}

// The store's record is what the lookup service lists; a version is taken as written (2.10 is
// not the number 2.1), the page is optional, and unlisted is a store that knows no such app.
TEST(FlowFile, StoreStepsBecomeTheStoresRecord) {
  auto flow = FlowFile::parse(R"(- store: {version: "2.0", trackViewUrl: "https://s.example/app/1"}
- store: {version: 2.10}
- store: unlisted
- home
- store:
    version: 1.0.0
    trackViewUrl: not a url at all
)",
                              "upgrade.yaml");
  ASSERT_TRUE(flow) << flow.error();
  const auto& s = flow->steps;
  ASSERT_EQ(s.size(), 5u);
  const struct {
    std::size_t index;
    nlohmann::json record;
  } expected[] = {
      {0, {{"version", "2.0"}, {"trackViewUrl", "https://s.example/app/1"}}},
      {1, {{"version", "2.10"}}},
      {2, nullptr},
      {4, {{"version", "1.0.0"}, {"trackViewUrl", "not a url at all"}}},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(s[e.index].kind, Kind::Store) << e.index;
    EXPECT_EQ(s[e.index].record, e.record) << e.index;
    EXPECT_FALSE(s[e.index].touchesPage()) << e.index;
  }
  EXPECT_EQ(s[4].line, 5);
}

// A pattern that a backtracking engine takes exponential time over is fine here: RE2 is linear.
TEST(FlowFile, APatternThatWouldBacktrackIsAccepted) {
  // Nested repeats are accepted, whereas the backreference in the table of bad flows is refused:
  // what counts is whether the engine can take the pattern, not how costly it would be elsewhere.
  auto flow = FlowFile::parse("- expectLog: {matches: '^(a+)+$'}\n", "f.yaml");
  ASSERT_TRUE(flow) << flow.error();
  EXPECT_EQ(flow->steps[0].text, "^(a+)+$");
}

}  // namespace flow_file_test
