// Answers as scripts: every value must reach the page as exactly the value it was, and no text
// may end its literal, close the page's <script> element or break the script's line.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "WebShellFixture.h"
#include "platform/webshell/JavaScript.h"
#include "platform/webshell/PluginResult.h"
#include "platform/webshell/ShellCommandDelegate.h"

namespace webshell_test {
namespace {

// The arguments of a call script "<function>(<a>,<b>);", read back as JSON values.
json callArguments(const std::string& script, const std::string& function) {
  // The text between the head and the closing ");" is wrapped in brackets and parsed as one array:
  // f("a",{"k":1}); becomes ["a",{"k":1}], so each argument gets an index. This works because the
  // arguments are JSON literals; anything else makes the parser throw.
  const std::string head = function + "(";
  EXPECT_EQ(script.rfind(head, 0), 0u) << script;
  EXPECT_TRUE(script.size() >= 2 && script.substr(script.size() - 2) == ");") << script;
  // The expectations above record a failure but do not stop. Without this return, a script too
  // short for its ending would make the unsigned length below wrap around. The null returned here
  // has size 0, so a caller that asserts two arguments stops there.
  if (script.rfind(head, 0) != 0 || script.size() < head.size() + 2) return json();
  return json::parse("[" + script.substr(head.size(), script.size() - head.size() - 2) + "]");
}

// A raw line break ends the script's line, and the last two byte sequences, U+2028 and U+2029,
// count as line ends in older JavaScript although JSON allows them unescaped. "</" could close the
// script element, and "<!--" changes how an HTML parser reads the rest of it.
void expectInert(const std::string& script) {
  EXPECT_EQ(script.find('\n'), std::string::npos) << script;
  EXPECT_EQ(script.find('\r'), std::string::npos) << script;
  EXPECT_EQ(script.find("</"), std::string::npos) << script;
  EXPECT_EQ(script.find("<!--"), std::string::npos) << script;
  EXPECT_EQ(script.find("\xE2\x80\xA8"), std::string::npos) << script;
  EXPECT_EQ(script.find("\xE2\x80\xA9"), std::string::npos) << script;
}

TEST(JavaScriptLiteral, KeepsEveryTextAndLeavesNothingActive) {
  // The text with the two separators is written in pieces because a hex escape would swallow the b
  // or c after it. The text with the zero byte gets its length, 8, since it would otherwise stop
  // after "nul".
  const std::string texts[] = {
      "",
      "plain",
      "say \"hi\" and 'bye'",
      "back\\slash \\\" \\n",
      "line\nbreak\r\ttab",
      "</script><script>alert(1)</script>",
      "<!-- comment -->",
      "a\xE2\x80\xA8"
      "b\xE2\x80\xA9"
      "c",
      "\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80",
      std::string("nul\0byte", 8),
      "\x01\x1f control",
  };
  for (const auto& text : texts) {
    const std::string literal = jsStringLiteral(text);
    SCOPED_TRACE(literal);
    ASSERT_GE(literal.size(), 2u);
    EXPECT_EQ(literal.front(), '"');
    EXPECT_EQ(literal.back(), '"');
    expectInert(literal);
    // Being inert is not enough: the escapes must also decode to the same bytes, so dropping a
    // troublesome character would fail here.
    EXPECT_EQ(json::parse(literal).get<std::string>(), text);
  }
}

TEST(JavaScriptLiteral, InvalidUtf8BecomesReplacementCharacter) {
  const std::string literal = jsStringLiteral("ok\xC3(\xFF");
  // C3 opens a two-byte sequence, but "(" cannot continue it, and FF is never valid in UTF-8. Each
  // bad byte becomes U+FFFD on its own, and the "(" between them is kept.
  EXPECT_EQ(json::parse(literal).get<std::string>(), "ok\xEF\xBF\xBD(\xEF\xBF\xBD");
}

TEST(JavaScriptLiteral, ValuesOfEveryKindRoundTrip) {
  const json value = {{"s", "</script>\n"}, {"n", -12},     {"f", 2.5},
                      {"b", true},          {"z", nullptr}, {"a", {1, "x", nullptr}}};
  const std::string literal = jsLiteral(value);
  expectInert(literal);
  EXPECT_EQ(json::parse(literal), value);
}

TEST(PluginResultScript, CarriesIdStatusMessageAndKeepCallback) {
  struct Case {
    const char* name;
    Ref<PluginResult> result;
    json message;
  };
  // Holds something for the quote, backslash, line break, closing tag and separator rules at once.
  const std::string tricky = "quote\" back\\ new\nline </script> \xE2\x80\xA8 end";
  // The large integer is 2 to the power 53 plus 1, which a double cannot hold; a detour through
  // one would give 9007199254740992.
  const Case cases[] = {
      {"text", PluginResult::resultWithStatusmessageAsString(CommandStatusOK, tricky), tricky},
      {"integer", PluginResult::resultWithStatusmessageAsInt(CommandStatusOK, -42), -42},
      {"large integer",
       PluginResult::resultWithStatusmessageAsInt(CommandStatusOK, 9007199254740993LL),
       9007199254740993LL},
      {"none", PluginResult::resultWithStatus(CommandStatusOK), nullptr},
      {"error status", PluginResult::resultWithStatusmessageAsString(CommandStatusIO, "x"), "x"},
  };
  // The callback id goes into the script as well, so it needs the same escaping as the message.
  const std::string id = "Svc\"</script>7";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both scripts are built for each result whatever its status, since the caller picks the
    // function here and the status merely travels along.
    for (bool success : {true, false}) {
      const std::string script =
          success ? c.result->toSuccessCallbackString(id) : c.result->toErrorCallbackString(id);
      expectInert(script);
      json args = callArguments(script, success ? "shell.callbackSuccess" : "shell.callbackError");
      ASSERT_EQ(args.size(), 2u) << script;
      EXPECT_EQ(args[0], id);
      EXPECT_EQ(args[1]["status"], c.result->status());
      // This has to come before the comparison: indexing a missing key on a mutable JSON object
      // inserts null, so the "none" case would pass without any message.
      ASSERT_TRUE(args[1].contains("message")) << "a missing message must arrive as null";
      EXPECT_EQ(args[1]["message"], c.message);
      EXPECT_EQ(args[1]["keepCallback"], false);
    }
  }
}

TEST(PluginResultScript, KeepCallbackReachesThePage) {
  auto result = PluginResult::resultWithStatusmessageAsInt(CommandStatusOK, 3);
  result->setKeepCallbackAsBool(true);
  json args = callArguments(result->toSuccessCallbackString("Svc1"), "shell.callbackSuccess");
  EXPECT_EQ(args[1]["keepCallback"], true);
}

// Delivery through the command delegate: which callback, or none.
class CommandDelegateTest : public WebShellTest {
 protected:
  void SetUp() override {
    WebShellTest::SetUp();
    view_ = std::make_shared<FakeWebView>();
    delegate_->setWebView(view_);
  }
  Ref<FakeWebView> view_;
  Ref<ShellCommandDelegate> delegate_ = std::make_shared<ShellCommandDelegate>();
};

// An answer is held back for three reasons: the NoResult status, even with a real id; the id
// INVALID; and an empty id. For the rest, OK takes the success function and the error statuses
// tried here take the error one.
TEST_F(CommandDelegateTest, StatusChoosesTheCallbackAndInvalidGetsNothing) {
  struct Case {
    int status;
    std::string callbackId;
    const char* expectedFunction;  // nullptr: nothing is evaluated
  };
  const Case cases[] = {
      {CommandStatusOK, "Svc1", "shell.callbackSuccess"},
      {CommandStatusClassNotFound, "Svc2", "shell.callbackError"},
      {CommandStatusJSON, "Svc3", "shell.callbackError"},
      {CommandStatusNoResult, "Svc4", nullptr},
      {CommandStatusOK, "INVALID", nullptr},
      {CommandStatusIO, "INVALID", nullptr},
      {CommandStatusOK, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callbackId + " status " + std::to_string(c.status));
    // The view is shared by the cases, so leftovers from the previous one would spoil the counts
    // below.
    view_->clearScripts();
    delegate_->sendPluginResultcallbackId(
        PluginResult::resultWithStatusmessageAsString(c.status, "m"), c.callbackId);
    if (!c.expectedFunction) {
      EXPECT_TRUE(view_->scripts().empty());
      continue;
    }
    ASSERT_EQ(view_->scripts().size(), 1u);
    json args = callArguments(view_->scripts()[0], c.expectedFunction);
    EXPECT_EQ(args[0], c.callbackId);
    EXPECT_EQ(args[1]["status"], c.status);
  }
}

TEST_F(CommandDelegateTest, AnswersFromOtherThreadsRunOnTheMainThread) {
  std::thread worker([&] {
    delegate_->sendPluginResultcallbackId(
        PluginResult::resultWithStatusmessageAsString(CommandStatusOK, "late"), "Svc9");
    delegate_->evalJs("window.marker = 1;");
  });
  // After the join both calls have returned, so the empty list below shows that they were queued
  // and does not depend on timing.
  worker.join();
  EXPECT_TRUE(view_->scripts().empty()) << "the web view was used off the main thread";
  RunLoop::main().drain();
  // The two scripts must also arrive in the order in which the worker sent them.
  ASSERT_EQ(view_->scripts().size(), 2u);
  EXPECT_EQ(callArguments(view_->scripts()[0], "shell.callbackSuccess")[1]["message"], "late");
  EXPECT_EQ(view_->scripts()[1], "window.marker = 1;");
}

TEST_F(CommandDelegateTest, AnswerForAViewThatWentAwayIsDropped) {
  std::thread worker([&] { delegate_->evalJs("x();"); });
  worker.join();
  // Watches the view without owning it. If the delegate, or anything left after the drain, still
  // held the view, the last check would fail.
  std::weak_ptr<FakeWebView> weak = view_;
  view_.reset();
  EXPECT_NO_THROW(RunLoop::main().drain());
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace webshell_test
