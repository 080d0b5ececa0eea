// The recorder turns a session (commands, and the events that followed them) into a flow file
// that a YAML reader takes back step for step, whatever text the page or the person used.
#include <gtest/gtest.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/flow/FlowRecorder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A flow as data: scalars as text (YAML has no types of its own for them), lists, maps.
json asJson(const YAML::Node& node) {
  // Lists and maps are walked recursively, so nesting of any shape comes back as the same shape in
  // JSON.
  if (node.IsSequence()) {
    json out = json::array();
    for (const auto& item : node) out.push_back(asJson(item));
    return out;
  }
  if (node.IsMap()) {
    json out = json::object();
    // Keys are read as text, and since a JSON object compares without regard to order, the order
    // in which the recorder writes a step's fields is not pinned by these tests.
    for (const auto& item : node) out[item.first.as<std::string>()] = asJson(item.second);
    return out;
  }
  // Asked before the conversion to text, so that a bare ~ or null differs from the same word in
  // quotes. The hostile texts below rely on it: if the recorder wrote "~" unquoted, it would come
  // back as null and fail.
  if (node.IsNull()) return nullptr;
  // A number comes back as its text, which is why the expected steps say "3" and "20.5" in quotes.
  return node.as<std::string>();
}

class FlowRecorderTest : public ::testing::Test {
 protected:
  // One test also calls this by hand to start over within its loop, so it must reset everything
  // and not count on a fresh fixture.
  void SetUp() override {
    // Needed for that second call: lookups_[0] has to be the first lookup of the new recorder, not
    // one left from the old.
    lookups_.clear();
    // The process id and the test's name together keep tests apart when they run in parallel
    // processes.
    file_ = fs::temp_directory_path() /
            ("corvel-flow-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".yaml");
    // A file left by an earlier run that was killed could otherwise be read as this run's steps.
    fs::remove(file_);
    recorder_ = std::make_shared<FlowRecorder>(
        file_, [this](double x, double y, std::function<void(std::optional<std::string>)> done) {
          // The callback is moved into the list and stays uncalled until the test calls it, which
          // lets other events come in between the tap and its name.
          lookups_.push_back({x, y, std::move(done)});
        });
  }
  // googletest runs this after a failed ASSERT too, so the file goes away in either case.
  void TearDown() override { fs::remove(file_); }

  // Goes through the console's own parser, so the recorder gets what a typed line would give it.
  void command(const std::string& line) {
    auto parsed = ConsoleCommand::parse(line);
    // A failed ASSERT here leaves only this helper. The test goes on, but is marked failed, and
    // the command does not reach the recorder.
    ASSERT_TRUE(parsed.command) << line << ": " << parsed.error;
    recorder_->onCommand(*parsed.command);
  }
  // The steps in the file on disk, as written so far.
  json steps() const { return asJson(YAML::LoadFile(file_.string())); }

  // A question put to the page: which name is shown at this point. The answer is empty when there
  // is none.
  struct Lookup {
    double x, y;
    std::function<void(std::optional<std::string>)> done;
  };
  fs::path file_;
  std::shared_ptr<FlowRecorder> recorder_;
  // In the order asked. An entry stays after it has been answered.
  std::vector<Lookup> lookups_;
};

TEST_F(FlowRecorderTest, EachCommandAndEventBecomesItsStepInTheFileAsItComes) {
  // The id and the order of the buttons matter further down: "button 4 1" is recorded as the label
  // at index 1 of this alert.
  const json alert = {{"event", "alert"},
                      {"id", 4},
                      {"title", "提示信息"},
                      {"message", "发送成功"},
                      {"buttons", json::array({"取消", "确定"})},
                      {"cancelButtonIndex", 0}};
  // One row does one thing, a command or an event, and names the one step it should add.
  struct Case {
    std::string command;  // a console line, or empty for the event
    json event;
    json step;  // as read back; null when nothing is recorded
  };
  // The rows share one recorder, so their order is part of the test. "tap-banner n1" is told apart
  // by its text because n2 came later, n2 as the latest needs no text, and n9 was not announced,
  // so the raw command is kept. Likewise "button 9 0" names an alert that has not appeared, and
  // "button 4 0 typed" carries a text that answerAlert has no place for. A duration is rewritten
  // where needed: +2m becomes +120s.
  const Case cases[] = {
      {"home", {}, "home"},
      {"",
       {{"event", "banner"}, {"notification", "n1"}, {"alertBody", "first"}},
       {{"expectBanner", {{"body", "first"}}}}},
      {"",
       {{"event", "banner"}, {"notification", "n2"}, {"alertBody", "second"}},
       {{"expectBanner", {{"body", "second"}}}}},
      {"", {{"event", "badge"}, {"number", 3}}, {{"expectBadge", "3"}}},
      {"", {{"event", "log"}, {"text", "LocalNotification: ..."}}, nullptr},
      {"tap-banner n1", {}, {{"tapBanner", {{"body", "first"}}}}},
      {"tap-banner n2", {}, "tapBanner"},
      {"tap-banner n9", {}, {{"cmd", "tap-banner"}, {"id", "n9"}}},
      {"reopen", {}, "reopen"},
      {"", alert, {{"expectAlert", {{"title", "提示信息"}, {"message", "发送成功"}}}}},
      {"button 4 1", {}, {{"answerAlert", "确定"}}},
      {"button 9 0", {}, {{"cmd", "button"}, {"id", "9"}, {"index", "0"}}},
      {"button 4 0 typed", {}, {{"cmd", "button"}, {"id", "4"}, {"index", "0"}, {"text", "typed"}}},
      {"",
       {{"event", "composer"},
        {"id", 5},
        {"recipients", json::array({"10086", "10010"})},
        {"body", "hi"}},
       {{"expectComposer", {{"recipients", json::array({"10086", "10010"})}, {"body", "hi"}}}}},
      {"composer 5 1", {}, {{"composer", "sent"}}},
      {"composer 5 0", {}, {{"composer", "cancelled"}}},
      {"composer 5 2", {}, {{"composer", "failed"}}},
      {"", {{"event", "share"}, {"id", 6}, {"text", "t"}}, "expectSheet"},
      {"share 6 wechatsession", {}, {{"share", "wechatsession"}}},
      {"share-cancel 6", {}, "shareCancel"},
      {"", {{"event", "openURL"}, {"url", "https://example.com/"}}, "expectOpenedUrl"},
      {"clock +5s", {}, {{"clock", "+5s"}}},
      {"clock +250ms", {}, {{"clock", "+250ms"}}},
      {"clock +2m", {}, {{"clock", "+120s"}}},
      {"memory-warning", {}, "memoryWarning"},
      {"open-url corvel://x?a=1", {}, {{"openUrl", "corvel://x?a=1"}}},
      {"open-url corvel://x com.tencent.xin",
       {},
       {{"cmd", "open-url"}, {"url", "corvel://x"}, {"source", "com.tencent.xin"}}},
      {"push-token", {}, {{"pushToken", "success"}}},
      {"push-fail no network", {}, {{"cmd", "push-fail"}, {"error", "no network"}}},
      {"type hello there", {}, {{"inputText", "hello there"}}},
      {"key Enter", {}, {{"cmd", "key"}, {"key", "Enter"}}},
      {"rotate landscape-left", {}, {{"rotate", "landscape-left"}}},
      {"scroll 0 300", {}, {{"cmd", "scroll"}, {"dx", "0"}, {"dy", "300"}}},
      {"eval document.title", {}, {{"cmd", "eval"}, {"script", "document.title"}}},
      {"state", {}, nullptr},
      {"help", {}, nullptr},
      {"screenshot /tmp/x.png", {}, nullptr},
  };
  // Grows along with the rows, so each comparison covers all the steps so far and a row that
  // disturbs an earlier step is caught at once.
  json expected = json::array();
  for (const auto& c : cases) {
    if (c.command.empty())
      recorder_->onEvent(c.event);
    else
      command(c.command);
    // A row without a step adds nothing here but the file is still compared, which proves that log
    // lines, state, help and screenshot leave no trace in it.
    if (!c.step.is_null()) expected.push_back(c.step);
    // Written at once, whole: a host killed now leaves this much.
    ASSERT_EQ(steps(), expected) << "after " << (c.command.empty() ? c.event.dump() : c.command);
  }
}

TEST_F(FlowRecorderTest, HostileTextComesBackAsTheSameTextAndNothingElse) {
  // What goes in and what should come back. They differ only in the last row, where each byte that
  // is not UTF-8 turns into U+FFFD, three in all. The row with the NUL is given its length, 13, on
  // both sides, or the literal would end after "nul". Words such as true, null and 0x1F are there
  // because YAML readers may take them for something other than text.
  const std::pair<std::string, std::string> texts[] = {
      {"plain", "plain"},
      {"say \"hi\" 'there'", "say \"hi\" 'there'"},
      {"two\nlines\r\n", "two\nlines\r\n"},
      {"- not: a step\n- home", "- not: a step\n- home"},
      {"# not a comment", "# not a comment"},
      {"&anchor *alias !!tag", "&anchor *alias !!tag"},
      {"{ [ ] }, ", "{ [ ] }, "},
      {"true", "true"},
      {"null", "null"},
      {"~", "~"},
      {"0x1F", "0x1F"},
      {"  padded  ", "  padded  "},
      {"", ""},
      {"提示信息 ✓ 🙂", "提示信息 ✓ 🙂"},
      {std::string("nul\0tab\tbell\a", 13), std::string("nul\0tab\tbell\a", 13)},
      {"caf\xc3 \xff\xfe", "caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd"},
  };
  json expected = json::array();
  for (const auto& [text, back] : texts) {
    // Built by hand and not from a console line, so that the text reaches the recorder exactly as
    // it stands in the table.
    ConsoleCommand typed;
    typed.kind = ConsoleCommand::Kind::Type;
    typed.text = text;
    recorder_->onCommand(typed);
    // The same text also goes in as an event's fields, so it is tried both as a step's own
    // argument and as a value inside a nested map.
    recorder_->onEvent({{"event", "alert"}, {"id", 1}, {"title", text}, {"message", text}});
    expected.push_back({{"inputText", back}});
    expected.push_back({{"expectAlert", {{"title", back}, {"message", back}}}});
  }
  // Compared once at the end: a text that broke out of its quotes would add or change steps and
  // spoil the whole list.
  EXPECT_EQ(steps(), expected);
}

// The recorder writes a tap at once by its coordinates and replaces that step when the name
// arrives, without moving it behind what was recorded meanwhile.
TEST_F(FlowRecorderTest, ATapIsNamedByWhatThePageShowsThereAndKeepsItsPlace) {
  struct Case {
    std::optional<std::string> name;  // what the page answers
    json step;
  };
  // The last three rows fall back to the point: no name, an empty one, and one a single byte over
  // the limit, which is counted in bytes and not in characters.
  const Case cases[] = {
      {"queueNotification", {{"tapOn", "queueNotification"}}},
      {"确定", {{"tapOn", "确定"}}},
      {std::nullopt, {{"cmd", "tap"}, {"x", "10"}, {"y", "20.5"}}},
      {"", {{"cmd", "tap"}, {"x", "10"}, {"y", "20.5"}}},
      {std::string(FlowRecorder::kMaxNameBytes + 1, 'a'),
       {{"cmd", "tap"}, {"x", "10"}, {"y", "20.5"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step.dump());
    fs::remove(file_);
    // Starts over with a new recorder and no lookups, so each row sees one tap and one question.
    SetUp();
    command("tap 10 20.5");
    // ASSERT, because the lines below reach into lookups_[0].
    ASSERT_EQ(lookups_.size(), 1u);
    EXPECT_EQ(lookups_[0].x, 10);
    EXPECT_EQ(lookups_[0].y, 20.5);
    // Until the page answers, the tap stands by its point, and what follows comes after it.
    recorder_->onEvent({{"event", "badge"}, {"number", 1}});
    // The state before the answer, with the tap as a plain command. A session that ends here would
    // still leave a flow that can be run.
    const json before = {{{"cmd", "tap"}, {"x", "10"}, {"y", "20.5"}}, {{"expectBadge", "1"}}};
    EXPECT_EQ(steps(), before);
    // The late answer. It arrives after the badge was recorded, so a recorder that simply appended
    // the named step would put it second.
    lookups_[0].done(c.name);
    // The tap is still first, now with its name where the page gave a usable one, and the badge
    // step is untouched.
    EXPECT_EQ(steps(), (json{c.step, {{"expectBadge", "1"}}}));
  }
}

}  // namespace
