// From a bridge message to a plugin action and back: decoding, the plugin made once, the two
// calling forms and the answers for calls that cannot be made.
#include <gtest/gtest.h>

#include <thread>

#include "WebShellFixture.h"
#include "platform/foundation/NSLog.h"

namespace webshell_test {
namespace {

class CommandQueueTest : public WebShellTest {
 protected:
  // The single script evaluated since the last clear, read back as its call's arguments.
  json onlyAnswer(const std::string& function) {
    // This expectation does not end the test, so the next line returns null before the script is
    // indexed.
    EXPECT_EQ(view()->scripts().size(), 1u);
    if (view()->scripts().size() != 1) return json();
    const std::string& script = view()->scripts()[0];
    const std::string head = function + "(";
    EXPECT_EQ(script.rfind(head, 0), 0u) << script;
    if (script.rfind(head, 0) != 0) return json();
    // Drops the head and the closing ");" and parses the rest as an array, so index 0 is the
    // callback id and index 1 the result object.
    return json::parse("[" + script.substr(head.size(), script.size() - head.size() - 2) + "]");
  }
};

TEST_F(CommandQueueTest, NewFormActionGetsTheCommandAndAnswers) {
  auto controller = loadedController();
  ASSERT_TRUE(view()->sendBridgeMessage(R"(["Svc1","Svc","echo",["hi",{"k":1},null,7]])"));

  ASSERT_EQ(journal_->commands.size(), 1u);
  const PluginCommand& command = journal_->commands[0];
  EXPECT_EQ(command.callbackId(), "Svc1");
  EXPECT_EQ(command.className(), "Svc");
  EXPECT_EQ(command.methodName(), "echo");
  EXPECT_EQ(command.arguments(), json::parse(R"(["hi",{"k":1},null,7])"));
  // The list has four entries, so index 1 is the dictionary and index 4 lies just past the end,
  // which gives null and does not fail.
  EXPECT_EQ(command.argumentAtIndex(1), json({{"k", 1}}));
  EXPECT_TRUE(command.argumentAtIndex(4).is_null());

  // The answer is there without a drain, because the message was sent on the main thread and the
  // action ran within that call.
  json answer = onlyAnswer("shell.callbackSuccess");
  EXPECT_EQ(answer[0], "Svc1");
  EXPECT_EQ(answer[1]["status"], 1);
  EXPECT_EQ(answer[1]["message"], "hi");
}

TEST_F(CommandQueueTest, OlderFormGetsRearrangedArguments) {
  // The first dictionary at the top level is taken out and handed over separately, the others
  // stay, and a callback id that is not empty goes in front. For Svc2, ["a",{"x":1},{"y":2}] turns
  // into ["Svc2","a",{"y":2}] with {"x":1} as the options.
  struct Case {
    const char* name;
    const char* callbackId;
    const char* arguments;
    const char* expected;
    const char* options;  // nullptr: none
  };
  const Case cases[] = {
      {"callback id in front, dictionary out", "Svc1", R"(["word",{"k":1},"second"])",
       R"(["Svc1","word","second"])", R"({"k":1})"},
      {"only the first dictionary is taken", "Svc2", R"(["a",{"x":1},{"y":2}])",
       R"(["Svc2","a",{"y":2}])", R"({"x":1})"},
      {"dictionary first", "Svc3", R"([{"o":true},"a","b"])", R"(["Svc3","a","b"])",
       R"({"o":true})"},
      {"nulls keep their places", "Svc4", R"([null,"a",null,{"o":1},null])",
       R"(["Svc4",null,"a",null,null])", R"({"o":1})"},
      {"no dictionary (an array is not one)", "Svc5", R"(["a",2,[1,{"in":1}]])",
       R"(["Svc5","a",2,[1,{"in":1}]])", nullptr},
      {"no arguments", "Svc6", "[]", R"(["Svc6"])", nullptr},
      {"INVALID is still put in front", "INVALID", R"(["t",{"o":1},5])", R"(["INVALID","t",5])",
       R"({"o":1})"},
      {"no callback id", "", R"(["t",{"o":1},5])", R"(["t",5])", R"({"o":1})"},
  };
  auto controller = loadedController();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    journal_->withDictArguments.clear();
    journal_->withDictOptions.clear();
    journal_->commands.clear();
    json message = {c.callbackId, "Svc", "both", json::parse(c.arguments)};
    ASSERT_TRUE(view()->sendBridgeMessage(message.dump()));
    EXPECT_TRUE(journal_->commands.empty()) << "the plain form ran although the older one exists";
    ASSERT_EQ(journal_->withDictArguments.size(), 1u);
    EXPECT_EQ(json(journal_->withDictArguments[0]), json::parse(c.expected));
    ASSERT_EQ(journal_->withDictOptions.size(), 1u);
    // The options are optional so that an action can tell a call without a dictionary from one
    // that brought one.
    if (c.options) {
      ASSERT_TRUE(journal_->withDictOptions[0].has_value());
      EXPECT_EQ(*journal_->withDictOptions[0], json::parse(c.options));
    } else {
      EXPECT_FALSE(journal_->withDictOptions[0].has_value());
    }
  }
}

TEST_F(CommandQueueTest, MalformedMessagesAreDroppedWithALogLine) {
  // A call is an array of exactly four parts: a string id, a service name that is not empty, a
  // string action and an array of arguments. Apart from the nested ones at the end, the entries
  // break this rule in one place or are no array at all. The message array is level 1, so 64 more
  // brackets reach level 65.
  const std::string messages[] = {
      "not json at all",
      R"({"callbackId":"Svc1"})",
      R"("Svc1")",
      R"(["Svc1","Svc","echo"])",
      R"(["Svc1","Svc","echo",[],"extra"])",
      R"([1,"Svc","echo",[]])",
      R"(["Svc1",2,"echo",[]])",
      R"(["Svc1","Svc",null,[]])",
      R"(["Svc1","Svc","echo",{"a":1}])",
      R"(["Svc1","Svc","echo","a"])",
      R"(["Svc1","","echo",[]])",
      // Nested one level past the bound (the message is the first), and far past it.
      R"(["Svc1","Svc","echo",)" + std::string(64, '[') + std::string(64, ']') + "]",
      R"(["Svc1","Svc","echo",)" + std::string(100000, '[') + std::string(100000, ']') + "]",
  };
  auto controller = loadedController();
  for (const auto& message : messages) {
    // Cut to 80 characters because the longest message has more than 200000.
    SCOPED_TRACE(message.substr(0, 80));
    // Created anew for each message, so the single log line counted below belongs to this message
    // and not to an earlier one.
    ns::LogCapture log;
    view()->clearScripts();
    // True here means that the message was taken in, not that it was a call: these are accepted
    // and then dropped.
    ASSERT_TRUE(view()->sendBridgeMessage(message));
    EXPECT_EQ(logLinesContaining(log, "Dropped a bridge message"), 1u);
    EXPECT_TRUE(view()->scripts().empty()) << "a message that is not a call got an answer";
  }
  // Most of the messages name a service that exists, yet no plugin is made, so decoding has to
  // finish before the plugin is looked up.
  EXPECT_EQ(journal_->made, 0);
  EXPECT_TRUE(journal_->commands.empty());
}

TEST_F(CommandQueueTest, CallsThatCannotBeMadeAnswerTheErrorCallback) {
  struct Case {
    const char* message;
    int status;
    const char* text;
  };
  // The statuses tell apart a service without a usable class, an action the plugin lacks, and an
  // action that ends in an error. The text is searched for as a part, so the full message may say
  // more.
  const Case cases[] = {
      {R"(["Nope1","Nope","echo",[]])", CommandStatusClassNotFound, "Class not found"},
      {R"(["Unregistered1","Unregistered","echo",[]])", CommandStatusClassNotFound,
       "Class not found"},
      {R"(["Svc1","Svc","missing",[]])", CommandStatusInvalidAction, "Method not defined"},
      {R"(["Svc2","Svc","boom",[]])", CommandStatusError, "bad argument"},
  };
  auto controller = loadedController();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    view()->clearScripts();
    ASSERT_TRUE(view()->sendBridgeMessage(c.message));
    json answer = onlyAnswer("shell.callbackError");
    // The id is read back out of the message itself, which keeps it in step with the table.
    EXPECT_EQ(answer[0], json::parse(c.message)[0]);
    EXPECT_EQ(answer[1]["status"], c.status);
    EXPECT_NE(answer[1]["message"].get<std::string>().find(c.text), std::string::npos)
        << answer[1]["message"];
  }
}

// With the id INVALID the page waits for nothing, so even a failed call must stay silent and not
// reach the error callback.
TEST_F(CommandQueueTest, CallsThatCannotBeMadeWithoutCallbacksGetNoAnswer) {
  auto controller = loadedController();
  ASSERT_TRUE(view()->sendBridgeMessage(R"(["INVALID","Nope","echo",[]])"));
  ASSERT_TRUE(view()->sendBridgeMessage(R"(["INVALID","Svc","missing",[]])"));
  EXPECT_TRUE(view()->scripts().empty());
}

TEST_F(CommandQueueTest, PluginIsMadeOnceWithTheWebViewAndKept) {
  auto controller = loadedController();
  EXPECT_EQ(journal_->made, 0) << "made before the page called it";
  ASSERT_TRUE(view()->sendBridgeMessage(R"(["INVALID","Svc","plainOnly",[1]])"));
  ASSERT_TRUE(view()->sendBridgeMessage(R"(["INVALID","Svc","plainOnly",[2]])"));
  // A second service name for the same class reaches the same object.
  ASSERT_TRUE(view()->sendBridgeMessage(R"(["INVALID","Alias","plainOnly",[3]])"));
  EXPECT_EQ(journal_->made, 1);
  ASSERT_EQ(journal_->madeWith.size(), 1u);
  // The plugin gets the controller's own web view at the time it is made, not later.
  EXPECT_EQ(journal_->madeWith[0], controller->webView());
  EXPECT_TRUE(journal_->initializedWithController);
  EXPECT_EQ(journal_->commands.size(), 3u);
  // Asking the controller directly must find the object that the messages made. The count at the
  // end confirms that neither lookup made another one.
  auto plugin = controller->getCommandInstance("Svc");
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin, controller->getCommandInstance("Alias"));
  EXPECT_EQ(plugin->viewController(), controller);
  EXPECT_EQ(plugin->commandDelegate(), controller->commandDelegate());
  EXPECT_EQ(journal_->made, 1);
}

// Plugins are kept per controller, so the same service name gives two objects and the count
// reaches 2.
TEST_F(CommandQueueTest, EachControllerHasItsOwnPlugins) {
  auto first = loadedController();
  auto second = loadedController();
  EXPECT_NE(first->getCommandInstance("Svc"), second->getCommandInstance("Svc"));
  EXPECT_EQ(journal_->made, 2);
}

TEST_F(CommandQueueTest, MessagesFromAnotherThreadRunOnTheMainThread) {
  auto controller = loadedController();
  auto queue = controller->commandQueue();
  // The message goes straight to the queue, which the thread holds by its own copy of the pointer,
  // so the web view is not touched off the main thread.
  std::thread page([queue] { queue->handleBridgeMessage(R"(["INVALID","Svc","plainOnly",[]])"); });
  page.join();
  // The thread has finished by now, so the call has been handed over but must wait for the main
  // run loop.
  EXPECT_TRUE(journal_->commands.empty());
  RunLoop::main().drain();
  EXPECT_EQ(journal_->commands.size(), 1u);
}

TEST_F(CommandQueueTest, AnAnswerReachesOnlyTheDocumentWhoseCallItAnswers) {
  auto controller = loadedController();
  auto delegate = controller->commandDelegate();
  view()->simulateLoad();
  // This action sends no answer itself, which lets the test answer Svc1 at a moment of its
  // choosing.
  const std::string call = R"(["Svc1","Svc","plainOnly",[]])";
  ASSERT_TRUE(view()->sendBridgeMessage(call));
  // The page leaves; the next page's calls number their callbacks from 1 again.
  view()->simulateLoad(
      NSURLRequest::requestWithURL(NSURL::URLWithString("http://app.localhost/next.html")));
  view()->clearScripts();
  {
    ns::LogCapture log;
    delegate->sendPluginResultcallbackId(
        PluginResult::resultWithStatusmessageAsString(CommandStatusOK, "late"), "Svc1");
    // Drained so that an answer that had merely been queued would show up before the list is
    // checked.
    RunLoop::main().drain();
    EXPECT_TRUE(view()->scripts().empty()) << view()->scripts()[0];
    EXPECT_TRUE(log.contains(UIWebView::kDroppedAnswerLog));
  }
  // Now the new document has made a call with the same id, so Svc1 belongs to it and the next
  // answer must get through. A rule that blocked the id for good would fail here.
  ASSERT_TRUE(view()->sendBridgeMessage(call));
  delegate->sendPluginResultcallbackId(
      PluginResult::resultWithStatusmessageAsString(CommandStatusOK, "fresh"), "Svc1");
  json answer = onlyAnswer("shell.callbackSuccess");
  EXPECT_EQ(answer[1]["message"], "fresh");
}

TEST_F(CommandQueueTest, AnAnswerFromAnotherThreadStillFindsItsDocument) {
  auto controller = loadedController();
  auto delegate = controller->commandDelegate();
  view()->simulateLoad();
  ASSERT_TRUE(view()->sendBridgeMessage(R"(["Svc7","Svc","plainOnly",[]])"));
  view()->clearScripts();
  // Joined at once, so the answer is sent while its own document is still loaded and is already
  // queued when the next page arrives.
  std::thread([&] {
    delegate->sendPluginResultcallbackId(
        PluginResult::resultWithStatusmessageAsString(CommandStatusOK, "x"), "Svc7");
  }).join();
  // Posted to the main thread, where the page has moved on by the time it runs.
  view()->simulateLoad(
      NSURLRequest::requestWithURL(NSURL::URLWithString("http://app.localhost/next.html")));
  // Starts after the page change, so the log line below must come from the drain.
  ns::LogCapture log;
  RunLoop::main().drain();
  // The document has to be checked when the script is about to run: it was still the right one
  // when the answer was sent, and no longer is now.
  EXPECT_TRUE(view()->scripts().empty());
  EXPECT_TRUE(log.contains(UIWebView::kDroppedAnswerLog));
}

}  // namespace
}  // namespace webshell_test
