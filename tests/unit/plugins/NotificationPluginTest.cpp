// print and show, called as the page calls them: the older calling form's arguments, the answer
// on the error side with status 1, the notifications and the badge.
#include <gtest/gtest.h>

#include <limits>

#include "Classes/AppDelegate.h"
#include "PageCallFixture.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/NSTimeZone.h"
#include "platform/foundation/RunLoop.h"
#include "plugins/NotificationPlugin.h"

namespace {

using nlohmann::json;

// Adds two ways of reading the outcome of a call: the one script evaluated in the page, and the
// last notification the app delivered.
class NotificationPluginTest : public PageCallFixture {
 protected:
  // The single script evaluated since the last clear, as the arguments of `function`.
  json onlyCallback(const std::string& function) {
    EXPECT_EQ(view()->scripts().size(), 1u);
    // EXPECT does not end the function, so the check is repeated as a condition: without it an
    // empty list would be indexed. The null value returned then fails the caller's comparison.
    if (view()->scripts().size() != 1) return json();
    const std::string& script = view()->scripts()[0];
    const std::string head = function + "(";
    EXPECT_EQ(script.rfind(head, 0), 0u) << script;
    if (script.rfind(head, 0) != 0 || script.size() < head.size() + 2) return json();
    // Drops the head and the last two characters, the closing parenthesis and semicolon, and puts
    // the rest in brackets so that it parses as an array: f("a",1); gives ["a",1].
    return json::parse("[" + script.substr(head.size(), script.size() - head.size() - 2) + "]");
  }
  Ref<UILocalNotification> lastDelivered() {
    auto delivered = app()->deliveredNotifications();
    return delivered.empty() ? nullptr : delivered.back().second;
  }
};

TEST_F(NotificationPluginTest, PrintAnswersOnTheErrorSideAndShowsTheTextWithTheDefaultSound) {
  struct Case {
    const char* name;
    const char* callbackId;
    const char* arguments;  // the page's arguments, as JSON
    const char* message;    // what the page's callback receives
    const char* logged;     // the "stringTwo:" line
  };
  // The message escapes the text byte by byte as UTF-8, so 你 becomes %E4%BD%A0, and a percent sign
  // already in the text becomes %25. In the log, a null second value reads <null> and a missing
  // one (null).
  const Case cases[] = {
      {"an ASCII word and a second value", "NotificationPlugin1", R"(["hello","demo"])",
       "StringReceived:hello", "stringTwo:demo"},
      {"a space", "NotificationPlugin2", R"(["a b",7])", "StringReceived:a%20b", "stringTwo:7"},
      {"U+4F60", "NotificationPlugin3", R"(["你",null])", "StringReceived:%E4%BD%A0",
       "stringTwo:<null>"},
      {"a dictionary is taken out as options", "NotificationPlugin4",
       R"(["word",{"k":1},"second"])", "StringReceived:word", "stringTwo:second"},
      {"no second value", "NotificationPlugin5", R"(["solo"])", "StringReceived:solo",
       "stringTwo:(null)"},
      {"URL characters stay, the others are escaped", "NotificationPlugin6",
       R"(["a:b/c?d=e&f#g%h\"<>\\^'()*!~-_.;@+$,",2.5])",
       "StringReceived:a:b/c?d=e&f%23g%25h%22%3C%3E%5C%5E'()*!~-_.;@+$,", "stringTwo:2.5"},
      {"a callback id that tries to leave its literal", "x\");alert(1);//</script>", R"(["t","u"])",
       "StringReceived:t", "stringTwo:u"},
      {"the page gave no callbacks", "INVALID", R"(["quiet","q"])", "StringReceived:quiet",
       "stringTwo:q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // View, presenter and log are shared by all cases, while the checks below expect exactly one
    // script and one banner for each.
    view()->clearScripts();
    presenter().clear();
    log_.clear();
    json arguments = json::parse(c.arguments);
    call(c.callbackId, "NotificationPlugin", "print", arguments);

    // The script must parse back to the same id, which shows that the id with a quote and a
    // closing tag stayed inside its string literal. The id INVALID gets its script like the
    // others.
    json answer = onlyCallback("shell.callbackError");
    // In nlohmann's JSON a braced list becomes an object only if each element is a pair starting
    // with a string. The outer list here is therefore an array: the id, then the object with the
    // answer's fields.
    EXPECT_EQ(answer, json({c.callbackId,
                            {{"status", 1}, {"message", c.message}, {"keepCallback", false}}}));
    EXPECT_TRUE(log_.contains(c.logged));
    EXPECT_EQ(plugin<NotificationPlugin>("NotificationPlugin")->callbackID(), c.callbackId);

    ASSERT_EQ(presenter().count("banner"), 1u);
    auto banner = presenter().last("banner")->fields;
    // The banner carries the text as the page sent it; only the answer to the page is escaped.
    EXPECT_EQ(banner["alertBody"], arguments[0]);
    EXPECT_EQ(banner["soundName"], UILocalNotificationDefaultSoundName);
    EXPECT_EQ(banner["userInfo"], json({{"还不成功", 0}}));
    auto shown = lastDelivered();
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->hasAction);
    EXPECT_EQ(shown->timeZone, NSTimeZone::defaultTimeZone()->name());
    EXPECT_EQ(shown->applicationIconBadgeNumber, 0);
  }
}

// In each case the first value is missing or is not text. A string in second place is not taken
// instead, and the callback id is kept although the page gets no answer.
TEST_F(NotificationPluginTest, PrintWithoutTextAtPositionZeroDoesNothingButLog) {
  const char* cases[] = {
      "[]", R"([null,"x"])", R"([5,"x"])", "[true]", R"([{"only":"options"}])", R"([["a"],"x"])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    json arguments = json::parse(text);
    log_.clear();
    call("NotificationPlugin9", "NotificationPlugin", "print", arguments);
    EXPECT_TRUE(view()->scripts().empty());
    EXPECT_EQ(presenter().count("banner"), 0u);
    EXPECT_FALSE(log_.lines().empty());
    // With no such line, print gave up before logging the second value.
    EXPECT_EQ(log_.count("stringTwo:x"), 0u);
    EXPECT_EQ(plugin<NotificationPlugin>("NotificationPlugin")->callbackID(),
              "NotificationPlugin9");
  }
}

TEST_F(NotificationPluginTest, ShowSetsTheBadgeAtLeastZeroAndPresentsAnEmptyNotification) {
  struct Case {
    const char* value;  // as JSON
    long badge;
  };
  // A fraction is cut off, so 2.7 gives 2, and text counts by its leading number, so " 12 apples"
  // gives 12 and "apples" 0. Results below zero become 0. The last value exceeds the range of long
  // and is held at its maximum; wrapped round to a negative, it would show as 0.
  const Case cases[] = {
      {"-3", 0},
      {R"("5")", 5},
      {"2.7", 2},
      {"-2.9", 0},
      {"0", 0},
      {R"(" 12 apples")", 12},
      {R"("apples")", 0},
      {R"("-4")", 0},
      {"18446744073709551615", std::numeric_limits<long>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // No case expects 9, so a badge that show leaves untouched fails the check.
    app()->setApplicationIconBadgeNumber(9);
    presenter().clear();
    call("NotificationPlugin3", "NotificationPlugin", "show", {json::parse(c.value), "not read"});
    EXPECT_EQ(app()->applicationIconBadgeNumber(), c.badge);
    ASSERT_EQ(presenter().count("banner"), 1u);
    auto banner = presenter().last("banner")->fields;
    // The number goes to the app's icon and not into the notification, whose own badge stays null
    // like its other fields.
    EXPECT_TRUE(banner["alertBody"].is_null());
    EXPECT_TRUE(banner["soundName"].is_null());
    EXPECT_TRUE(banner["badge"].is_null());
    EXPECT_TRUE(banner["userInfo"].is_null());
    EXPECT_EQ(plugin<NotificationPlugin>("NotificationPlugin")->callbackID(),
              "NotificationPlugin3");
  }
  EXPECT_TRUE(view()->scripts().empty()) << "show gives the page no answer";
}

// A value as deep as a page could build without the bridge's bound, made without recursion.
json nestedArrays(int levels) {
  // Wraps from the inside out, so two levels give [[1]]. Without the moves, each step would copy
  // all the levels made before it.
  json value = 1;
  for (int i = 0; i < levels; ++i) {
    json outer = json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

TEST_F(NotificationPluginTest, ALoggedValueIsShownOnlySoDeepAndSoLong) {
  json wide = json::array();
  for (int i = 0; i < 100000; ++i) wide.push_back(i);
  struct Case {
    const char* name;
    json value;
    // The exact text expected, or empty where only the start, the end and the length are checked.
    std::string shown;
  };
  // Up to eight levels are shown whole; the contents of a ninth array give way to three dots, so 9
  // and 100,000 levels print the same text. The array is not const because the loop moves each
  // value out of it.
  Case cases[] = {
      {"shallow, shown whole", json::parse(R"({"a":[1,{"b":null}],"c":"\u00e9"})"),
       R"({"a":[1,{"b":null}],"c":"é"})"},
      {"eight levels, shown whole", nestedArrays(8), "[[[[[[[[1]]]]]]]]"},
      {"nine levels, the last elided", nestedArrays(9), "[[[[[[[[[...]]]]]]]]]"},
      {"far past any stack", nestedArrays(100000), "[[[[[[[[[...]]]]]]]]]"},
      {"long, cut after 200 bytes", wide, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    std::vector<json> arguments;
    arguments.emplace_back("NotificationPlugin5");
    // Moved, since copying 100,000 nested levels would recurse that deep.
    arguments.push_back(std::move(c.value));
    // Called on the plugin itself, with the callback id as the first element, so that the value
    // does not pass through the page's call.
    plugin<NotificationPlugin>("NotificationPlugin")->showwithDict(arguments, nullptr);
    const std::string head = "show: the badge number is neither a number nor text (";
    const auto lines = log_.lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    ASSERT_TRUE(line.starts_with(head)) << line;
    // The line closes with a parenthesis, hence the one character less: what is left is the logged
    // value alone.
    const std::string shown = line.substr(head.size(), line.size() - head.size() - 1);
    if (c.shown.empty()) {
      EXPECT_TRUE(shown.starts_with("[0,1,2,3,")) << shown;
      EXPECT_TRUE(shown.ends_with("...")) << shown;
      // 200 bytes of the value and the three dots.
      EXPECT_LE(shown.size(), 203u) << shown;
    } else {
      EXPECT_EQ(shown, c.shown);
    }
  }
}

TEST_F(NotificationPluginTest, ShowWithoutAUsableValueChangesNothing) {
  // Dictionaries are taken out as options, so the last case leaves only [4], an array, which is
  // neither a number nor text. Null and true do not count as values either.
  const char* cases[] = {"[]", R"([{"badge":4}])", "[null]", "[true]", R"([{"n":4},[4]])"};
  // Set once, before the loop, since no case may move it.
  app()->setApplicationIconBadgeNumber(9);
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    json arguments = json::parse(text);
    presenter().clear();
    call("NotificationPlugin4", "NotificationPlugin", "show", arguments);
    EXPECT_EQ(app()->applicationIconBadgeNumber(), 9);
    EXPECT_TRUE(presenter().presentations().empty());
  }
  EXPECT_TRUE(view()->scripts().empty());
}

TEST_F(NotificationPluginTest, EachCallKeepsItsOwnCallbackId) {
  call("NotificationPlugin1", "NotificationPlugin", "print", {"a", "b"});
  call("NotificationPlugin2", "NotificationPlugin", "show", {3});
  EXPECT_EQ(plugin<NotificationPlugin>("NotificationPlugin")->callbackID(), "NotificationPlugin2");
  // A call without a callback id has its first value taken in its place: it names no callback.
  call("", "NotificationPlugin", "show", {7, 5});
  EXPECT_EQ(plugin<NotificationPlugin>("NotificationPlugin")->callbackID(), "");
  // 7 went in the place of the id, which leaves 5 as the first value and so as the badge.
  EXPECT_EQ(app()->applicationIconBadgeNumber(), 5);
}

// In front, the app hears of its notifications instead of the person: the delegate posts them as
// the local-notification broadcast, and the page hears of them with the id "(null)".
TEST_F(NotificationPluginTest, WhileTheAppIsActiveThePageHearsOfThemWithTheIdNull) {
  ASSERT_TRUE(app()->launch("AppDelegate", {}));
  // Runs what the launch left on the main loop before the state is checked.
  RunLoop::main().drain();
  ASSERT_EQ(app()->applicationState(), UIApplicationState::Active);
  std::vector<Ref<UILocalNotification>> received;
  NSNotificationCenter::defaultCenter().addObserver(
      this, LocalNotificationBroadcast, [&](const NSNotification& note) {
        received.push_back(std::dynamic_pointer_cast<UILocalNotification>(note.object));
      });
  // Clears whatever the launch may have shown or evaluated, so that only the two calls below are
  // counted.
  presenter().clear();
  view()->clearScripts();
  call("NotificationPlugin1", "NotificationPlugin", "print", {"hello", "x"});
  call("NotificationPlugin2", "NotificationPlugin", "show", {2});
  // Removed before the assertions that follow, as a failed ASSERT returns at once and would leave
  // the centre with a callback that refers to the local vector.
  NSNotificationCenter::defaultCenter().removeObserver(this);

  ASSERT_EQ(received.size(), 2u);
  // The cast in the observer gives null for an object of another type, so both are checked before
  // use.
  ASSERT_TRUE(received[0] && received[1]);
  EXPECT_EQ(received[0]->alertBody, "hello");
  EXPECT_EQ(received[0]->userInfo, json({{"还不成功", 0}}));
  EXPECT_FALSE(received[1]->alertBody);
  EXPECT_TRUE(received[1]->userInfo.is_null());
  EXPECT_EQ(presenter().count("banner"), 0u);
  const std::string event =
      "shell.fireDocumentEvent('receivedLocalNotification', "
      "{ active : true, notificationId : \"(null)\" });";
  // Counts the matching scripts rather than all of them, since print's own answer is evaluated in
  // the same view. Each call's notification raises one event, show's included, although show
  // itself answers nothing.
  EXPECT_EQ(view()->scriptsContaining(event).size(), 2u);
}

}  // namespace
