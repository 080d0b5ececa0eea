#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "host/phone/ConsoleCommand.h"

namespace console_command_test {

using Kind = ConsoleCommand::Kind;

// The fields expected from one accepted line. A field the command does not carry is listed as 0 or
// an empty string and is compared too, so a parser branch that fills an unrelated field also
// fails.
struct Accepted {
  const char* line;
  Kind kind;
  std::uint64_t id;
  long index;
  const char* text;
  const char* source;
};

// Blanks and a carriage return around a bare command are dropped, while the tail of a button
// answer keeps its double blank. The word form has no escapes, so a closing backslash in a URL is
// plain text; in JSON the same characters arrive through the usual string escapes. open-url splits
// its tail at the blank into text and source, whereas handle-url keeps a blank as part of the URL.
TEST(ConsoleCommand, BothFormsGiveTheSameCommands) {
  const Accepted cases[] = {
      {"home", Kind::Home, 0, 0, "", ""},
      {R"({"cmd":"home"})", Kind::Home, 0, 0, "", ""},
      {"  memory-warning \r", Kind::MemoryWarning, 0, 0, "", ""},
      {R"({"cmd":"clear-caches"})", Kind::ClearCaches, 0, 0, "", ""},
      {"button 3 1", Kind::Button, 3, 1, "", ""},
      {R"({"cmd":"button","id":3,"index":1})", Kind::Button, 3, 1, "", ""},
      // A prompt's answer: what was typed, blanks included.
      {"button 3 1 two  words", Kind::Button, 3, 1, "two  words", ""},
      {R"({"cmd":"button","id":3,"index":1,"text":"two  words"})", Kind::Button, 3, 1, "two  words",
       ""},
      {"composer 7 2", Kind::Composer, 7, 2, "", ""},
      {"share 4 wechat", Kind::Share, 4, 0, "wechat", ""},
      {R"({"cmd":"share","id":4,"target":"wechat"})", Kind::Share, 4, 0, "wechat", ""},
      {"share-cancel 4", Kind::ShareCancel, 4, 0, "", ""},
      {"open-url wx123://back com.tencent.xin", Kind::OpenURL, 0, 0, "wx123://back",
       "com.tencent.xin"},
      {R"({"cmd":"open-url","url":"wx123://back"})", Kind::OpenURL, 0, 0, "wx123://back", ""},
      // Scripts and URLs keep everything after the command word, blanks and quotes included.
      {R"(eval document.title + " x")", Kind::Eval, 0, 0, R"(document.title + " x")", ""},
      {R"(handle-url corvel://a?q="b c"\)", Kind::HandleURL, 0, 0, R"(corvel://a?q="b c"\)", ""},
      {R"({"cmd":"handle-url","url":"corvel://a?q=\"</script>\\"})", Kind::HandleURL, 0, 0,
       R"(corvel://a?q="</script>\)", ""},
      {"push-fail no network", Kind::PushFail, 0, 0, "no network", ""},
      {R"({"cmd":"push-fail","error":"no network"})", Kind::PushFail, 0, 0, "no network", ""},
      {"tap-banner 12", Kind::TapBanner, 0, 0, "12", ""},
      {R"({"cmd":"tap-banner","id":"12"})", Kind::TapBanner, 0, 0, "12", ""},
      // The banner event's id as it comes, a number.
      {R"({"cmd":"tap-banner","id":12})", Kind::TapBanner, 0, 0, "12", ""},
      {"screenshot /tmp/a.png", Kind::Screenshot, 0, 0, "/tmp/a.png", ""},
      {R"({"cmd":"quit"})", Kind::Quit, 0, 0, "", ""},
  };
  for (const auto& c : cases) {
    auto parsed = ConsoleCommand::parse(c.line);
    // Must be an ASSERT: the lines below dereference the command. The first refused line therefore
    // ends the test and later rows are not tried.
    ASSERT_TRUE(parsed.command) << c.line << ": " << parsed.error;
    EXPECT_EQ(parsed.command->kind, c.kind) << c.line;
    EXPECT_EQ(parsed.command->id, c.id) << c.line;
    EXPECT_EQ(parsed.command->index, c.index) << c.line;
    EXPECT_EQ(parsed.command->text, c.text) << c.line;
    EXPECT_EQ(parsed.command->source, c.source) << c.line;
  }
}

// The help text has to tell settings that outlast the run from those that do not, each on the
// command's own line.
TEST(ConsoleCommand, HelpSaysWhichChangesTheDeviceKeeps) {
  const std::string help = ConsoleCommand::help();
  const std::pair<const char*, const char*> cases[] = {
      {"push-fail TEXT", "kept in the device"},
      {"push-token", "kept in the device"},
      {"can-send-text on|off", "kept in the device"},
      {"rotate ", "this run only"},
  };
  for (const auto& [command, says] : cases) {
    // The two leading blanks match the indent of a help entry, which keeps a mention of the
    // command inside a sentence from being found instead.
    const auto start = help.find("  " + std::string(command));
    ASSERT_NE(start, std::string::npos) << command << " in\n" << help;
    // On a last line without a newline, find gives npos and the count becomes huge; substr cuts it
    // to what is left, so the line is still whole.
    const std::string line = help.substr(start, help.find('\n', start) - start);
    EXPECT_NE(line.find(says), std::string::npos) << line;
  }
}

// hasText tells an absent text from an empty one. JSON with "text":"" counts as typed, so testing
// whether text is empty cannot replace the flag.
TEST(ConsoleCommand, AButtonSaysWhetherTextWasTyped) {
  const std::pair<const char*, bool> cases[] = {
      {"button 3 1", false},
      {"button 3 1 x", true},
      {R"({"cmd":"button","id":3,"index":1})", false},
      {R"({"cmd":"button","id":3,"index":1,"text":""})", true},
  };
  for (const auto& [line, typed] : cases) {
    auto parsed = ConsoleCommand::parse(line);
    ASSERT_TRUE(parsed.command) << line;
    EXPECT_EQ(parsed.command->hasText, typed) << line;
  }
}

// The reason depends on the form. A word line with wrong arguments gets the usage of its command,
// a JSON object gets the name of the field that is absent or of the wrong type. A line starting
// with a bracket is not treated as broken JSON but as an unknown command.
TEST(ConsoleCommand, ALineThatIsNotACommandIsRefusedWithAReason) {
  // The lines are std::string because one row is joined at run time; a const char* into that
  // temporary would dangle once the table is built.
  const std::pair<std::string, const char*> cases[] = {
      {"", "empty"},
      {"frobnicate", "unknown command: frobnicate"},
      {"home now", "usage: home"},
      {"button 3", "usage: button"},
      {"button three 1", "usage: button"},
      {"composer 7 2 sent", "usage: composer"},
      {R"({"cmd":"button","id":3,"index":1,"text":5})", "\"text\" is a string"},
      {"button -3 1", "usage: button"},
      {"eval", "usage: eval"},
      {"screenshot a.png b.png", "usage: screenshot"},
      {"{not json", "not a JSON object"},
      {"[1,2]", "unknown command"},
      {R"({"command":"home"})", "missing \"cmd\""},
      {R"({"cmd":"button","id":3})", "needs \"index\""},
      {R"({"cmd":"button","id":"3","index":1})", "needs \"id\""},
      {R"({"cmd":"eval","script":""})", "needs \"script\""},
      {R"({"cmd":"share","id":1})", "needs \"target\""},
      {R"({"cmd":"nope"})", "unknown command: nope"},
      {R"({"cmd":"op\n-url\r"})", R"(unknown command: op\n-url\r)"},
      {"can-send-text", "usage: can-send-text"},
      {"can-send-text yes", "usage: can-send-text"},
      {R"({"cmd":"can-send-text","on":"off"})", "needs \"on\""},
      {R"({"cmd":"open-url","url":"x:y","source":1})", "\"source\" is a string"},
      {"push-fail \xff\xfe", "not UTF-8"},
      {"eval '\xc3'", "not UTF-8"},
      // Sixty-five levels with the command's own object: one past the bound.
      {R"({"cmd":"home","x":)" + std::string(64, '[') + std::string(64, ']') + "}",
       "not a JSON object"},
  };
  for (const auto& [line, reason] : cases) {
    auto parsed = ConsoleCommand::parse(line);
    EXPECT_FALSE(parsed.command) << line;
    EXPECT_NE(parsed.error.find(reason), std::string::npos) << line << " -> " << parsed.error;
    // An error has to fit on one console line. A JSON command name can hold a real newline after
    // decoding, as in the "op\n-url\r" row, so the message must show it escaped again.
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << line;
  }
}

// Words take on or off, JSON takes a real boolean. The string "off" in JSON is among the refused
// lines above.
TEST(ConsoleCommand, CanSendTextTakesOnOrOff) {
  const std::pair<const char*, bool> cases[] = {
      {"can-send-text on", true},
      {"can-send-text off", false},
      {R"({"cmd":"can-send-text","on":true})", true},
      {R"({"cmd":"can-send-text","on":false})", false},
  };
  for (const auto& [line, on] : cases) {
    auto parsed = ConsoleCommand::parse(line);
    ASSERT_TRUE(parsed.command) << line << ": " << parsed.error;
    EXPECT_EQ(parsed.command->kind, Kind::CanSendText) << line;
    EXPECT_EQ(parsed.command->on, on) << line;
  }
}

// For scroll the distance comes first and the optional point last: "scroll 5 6 10 20" gives dx 5,
// dy 6, x 10, y 20. A duration that is not given is 300, and this default is also there on
// commands that take none, such as tap. An explicit 0 is kept and not replaced by the default.
TEST(ConsoleCommand, InputCommandsCarryTheirNumbersInBothForms) {
  struct Case {
    const char* line;
    Kind kind;
    double x, y, x2, y2, dx, dy;
    long ms;
    // Set when a scroll names its point, since x and y of 0 could otherwise mean either the corner
    // or no point. A tap leaves it false although it has coordinates.
    bool hasPoint;
  };
  const Case cases[] = {
      {"tap 12.5 300", Kind::Tap, 12.5, 300, 0, 0, 0, 0, 300, false},
      {R"({"cmd":"tap","x":12.5,"y":300})", Kind::Tap, 12.5, 300, 0, 0, 0, 0, 300, false},
      {"drag 1 2 3 4", Kind::Drag, 1, 2, 3, 4, 0, 0, 300, false},
      {"drag 1 2 3 4 0", Kind::Drag, 1, 2, 3, 4, 0, 0, 0, false},
      {R"({"cmd":"drag","x1":1,"y1":2,"x2":3,"y2":4,"ms":1200})", Kind::Drag, 1, 2, 3, 4, 0, 0,
       1200, false},
      {"scroll 0 -250", Kind::Scroll, 0, 0, 0, 0, 0, -250, 300, false},
      {"scroll 5 6 10 20", Kind::Scroll, 10, 20, 0, 0, 5, 6, 300, true},
      {R"({"cmd":"scroll","dx":5,"dy":6,"x":10,"y":20})", Kind::Scroll, 10, 20, 0, 0, 5, 6, 300,
       true},
      {R"({"cmd":"scroll","dx":0,"dy":1e2})", Kind::Scroll, 0, 0, 0, 0, 0, 100, 300, false},
  };
  for (const auto& c : cases) {
    auto parsed = ConsoleCommand::parse(c.line);
    ASSERT_TRUE(parsed.command) << c.line << ": " << parsed.error;
    const auto& p = *parsed.command;
    EXPECT_EQ(p.kind, c.kind) << c.line;
    // Comparing the six numbers as one vector prints them all together on a mismatch, which shows
    // at once when two were swapped.
    EXPECT_EQ(std::vector<double>({p.x, p.y, p.x2, p.y2, p.dx, p.dy}),
              std::vector<double>({c.x, c.y, c.x2, c.y2, c.dx, c.dy}))
        << c.line;
    EXPECT_EQ(p.ms, c.ms) << c.line;
    EXPECT_EQ(p.hasPoint, c.hasPoint) << c.line;
  }
}

// All of these commands deliver their argument in text. For type, the word form drops the outer
// blanks and keeps the inner ones; only JSON can carry a leading blank or a closing newline. Key
// names are case-sensitive: "enter" is refused in the next test.
TEST(ConsoleCommand, TextKeysAndOrientationsAreTakenAsNamed) {
  const std::tuple<const char*, Kind, const char*> cases[] = {
      {"type  two  words ", Kind::Type, "two  words"},
      {R"({"cmd":"type","text":" 你好\n"})", Kind::Type, " 你好\n"},
      {"key Enter", Kind::Key, "Enter"},
      {R"({"cmd":"key","key":"ArrowDown"})", Kind::Key, "ArrowDown"},
      {"rotate landscape-left", Kind::Rotate, "landscape-left"},
      {R"({"cmd":"rotate","orientation":"portrait-upside-down"})", Kind::Rotate,
       "portrait-upside-down"},
  };
  for (const auto& [line, kind, text] : cases) {
    auto parsed = ConsoleCommand::parse(line);
    ASSERT_TRUE(parsed.command) << line << ": " << parsed.error;
    EXPECT_EQ(parsed.command->kind, kind) << line;
    EXPECT_EQ(parsed.command->text, text) << line;
  }
}

TEST(ConsoleCommand, InputThatIsNotFiniteBoundedAndWellTypedIsRefused) {
  // One byte over the limit, to pair with the string of exactly the limit below. The limit counts
  // bytes, not characters.
  const std::string longText(ConsoleCommand::kMaxTypedBytes + 1, 'a');
  const std::string typedJustRight(ConsoleCommand::kMaxTypedBytes, 'a');
  // The limit itself is accepted, so a refusal of the longer string can only come from the extra
  // byte.
  ASSERT_TRUE(ConsoleCommand::parse("type " + typedJustRight).command);
  // The row with 1e400 has an empty reason, which is found in every string, so that row checks the
  // refusal alone. The ms value 18446744073709551615 is the largest unsigned 64-bit number and
  // would turn into -1 in a signed one; it must still be reported as out of range. A fractional ms
  // gets the usage in words but "whole number" in JSON.
  const std::pair<std::string, const char*> cases[] = {
      {"tap nan 3", "finite"},
      {"tap inf 3", "finite"},
      {"tap -infinity 3", "finite"},
      {"tap 1e300 3", "finite"},
      {"tap 100001 3", "finite"},
      {"tap 3", "usage: tap"},
      {"tap 3 4 5", "usage: tap"},
      {"tap 0x10 4", "usage: tap"},
      {R"({"cmd":"tap","x":"3","y":4})", "needs \"x\""},
      {R"({"cmd":"tap","x":3})", "needs \"y\""},
      {R"({"cmd":"tap","x":3,"y":null})", "needs \"y\""},
      {R"({"cmd":"tap","x":1e400,"y":1})", ""},
      {R"({"cmd":"scroll","dx":1})", "needs \"dy\""},
      {R"({"cmd":"scroll","dx":1,"dy":1,"x":5})", "needs \"y\""},
      {"scroll 1 2 3", "usage: scroll"},
      {"drag 1 2 3 4 -5", "ms is 0 to 10000"},
      {"drag 1 2 3 4 10001", "ms is 0 to 10000"},
      {"drag 1 2 3 4 2.5", "usage: drag"},
      {R"({"cmd":"drag","x1":1,"y1":2,"x2":3,"y2":4,"ms":18446744073709551615})",
       "ms is 0 to 10000"},
      {R"({"cmd":"drag","x1":1,"y1":2,"x2":3,"y2":4,"ms":1.5})", "whole number"},
      {"type", "usage: type"},
      {R"({"cmd":"type","text":""})", "needs \"text\""},
      {"type " + longText, "at most 65536 bytes"},
      {"type caf\xc3", "not UTF-8"},
      {R"({"cmd":"type","text":"\ud800"})", "not a JSON object"},
      {"key F13", "usage: key"},
      {"key Enter Enter", "usage: key"},
      {R"({"cmd":"key","key":"enter"})", "usage: key"},
      {"rotate sideways", "usage: rotate"},
      {R"({"cmd":"rotate","orientation":90})", "needs \"orientation\""},
  };
  for (const auto& [line, reason] : cases) {
    auto parsed = ConsoleCommand::parse(line);
    // Cut to 80 characters because one row is longer than 65536 bytes and would flood the failure
    // output.
    EXPECT_FALSE(parsed.command) << line.substr(0, 80);
    EXPECT_NE(parsed.error.find(reason), std::string::npos)
        << line.substr(0, 80) << " -> " << parsed.error;
  }
}

// The word form needs a unit and may leave out the plus sign; JSON gives plain seconds. So +250ms
// is 250 / 1000 = 0.25 and +1.5h is 1.5 * 3600 = 5400. The longest step is inclusive: 8760 h is
// 365 days, or 31536000 seconds.
TEST(ConsoleCommand, ClockTakesADurationInWordsOrSecondsInJson) {
  const std::pair<std::string, double> cases[] = {
      {"clock +5s", 5},
      {"clock 5s", 5},
      {"clock +250ms", 0.25},
      {"clock +2m", 120},
      {"clock +1.5h", 5400},
      {"clock +8760h", ConsoleCommand::kMaxClockSeconds},
      {R"({"cmd":"clock","advance":5})", 5},
      {R"({"cmd":"clock","advance":0.25})", 0.25},
  };
  for (const auto& [line, seconds] : cases) {
    auto parsed = ConsoleCommand::parse(line);
    ASSERT_TRUE(parsed.command) << line << " -> " << parsed.error;
    EXPECT_EQ(parsed.command->kind, ConsoleCommand::Kind::Clock) << line;
    // Converting a unit may round in the last bits, so this comparison allows a tiny difference.
    EXPECT_DOUBLE_EQ(parsed.command->seconds, seconds) << line;
  }
}

// Zero is excluded and a year is the most: 8761h is one hour too many. Words that do not read as a
// plain decimal with a unit get the usage, including the exponent in 1e3s, which would be fine as
// a JSON number. A negative amount gets the usage in words but the range message in JSON.
TEST(ConsoleCommand, ClockMovesForwardOnlyByABoundedFiniteAmount) {
  const std::pair<std::string, const char*> cases[] = {
      {"clock", "usage: clock"},
      {"clock 5", "usage: clock"},
      {"clock +5x", "usage: clock"},
      {"clock -5s", "usage: clock"},
      {"clock +s", "usage: clock"},
      {"clock +infs", "usage: clock"},
      {"clock +nanms", "usage: clock"},
      {"clock +1e3s", "usage: clock"},
      {"clock +5s +5s", "usage: clock"},
      {"clock +0s", "at most a year"},
      {"clock +8761h", "at most a year"},
      {R"({"cmd":"clock"})", "needs \"advance\""},
      {R"({"cmd":"clock","advance":"5s"})", "needs \"advance\""},
      {R"({"cmd":"clock","advance":-1})", "at most a year"},
      {R"({"cmd":"clock","advance":0})", "at most a year"},
      {R"({"cmd":"clock","advance":1e300})", "at most a year"},
  };
  for (const auto& [line, reason] : cases) {
    auto parsed = ConsoleCommand::parse(line);
    EXPECT_FALSE(parsed.command) << line;
    EXPECT_NE(parsed.error.find(reason), std::string::npos) << line << " -> " << parsed.error;
  }
}

}  // namespace console_command_test
