#include <gtest/gtest.h>

#include <mutex>

#include "ScriptedConnection.h"
#include "host/chromium/ChromiumBrowser.h"
#include "host/chromium/DevToolsRelay.h"

namespace dev_tools_relay_test {

using namespace std::chrono_literals;
using nlohmann::json;
// The host's own session on the page, as against kRelayed, the one the script hands to the relay.
// Which of the two a command carries tells who sent it.
constexpr const char* kPage = ScriptedConnection::kPageSession;
constexpr const char* kRelayed = "front-end-session";

class DevToolsRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<ScriptedConnection>();
    // Taken before ownership moves to the browser; the pointer is good only while the browser
    // keeps its connection.
    connection = owned.get();
    ChromiumBrowser::Options options;
    options.requests.loadingThreads = 1;
    auto connected = ChromiumBrowser::connect(std::move(owned), options);
    ASSERT_TRUE(connected) << connected.error();
    browser = connected.take();
    // Forgets the commands of connecting, so that sent() shows only what came after.
    connection->clear();
    // Set after connecting, which runs on the connection's default answers, but before the relay
    // is built and asks for its session.
    connection->answer = [this](const ScriptedConnection::Command& c) { return answer(c); };
    relay = std::make_unique<DevToolsRelay>(browser, [this](std::string message) {
      std::lock_guard lock(mutex);
      received.push_back(json::parse(message));
    });
  }
  // The browser makes the front-end its own session on the page.
  std::function<std::optional<DevToolsConnection::Result>(const ScriptedConnection::Command&)>
      answer =
          [](const ScriptedConnection::Command& c) -> std::optional<DevToolsConnection::Result> {
    if (c.method == "Target.attachToTarget")
      return DevToolsConnection::Result{true, {{"sessionId", kRelayed}}, {}, {}};
    // No scripted answer: the connection deals with the command in its default way.
    return std::nullopt;
  };
  void TearDown() override {
    // The relay goes while the browser is still open, as it sends a detach command when it ends.
    // The browser is null if SetUp failed to connect.
    relay.reset();
    if (browser) browser->close(1s);
  }
  std::vector<json> take() {
    std::lock_guard lock(mutex);
    // Empties the list as it reads it, so each take() returns only what came since the last one.
    return std::exchange(received, {});
  }
  // What reached the browser from the front-end.
  std::size_t sentCount(const std::string& method) { return connection->sent(method).size(); }

  ScriptedConnection* connection = nullptr;
  std::shared_ptr<ChromiumBrowser> browser;
  std::unique_ptr<DevToolsRelay> relay;
  std::mutex mutex;
  std::vector<json> received;
};

TEST_F(DevToolsRelayTest, CommandsGoToThePageSessionAndRepliesComeBackUnderTheFrontEndsIds) {
  // The relay already has its session, so this script need not answer the attach command. It
  // echoes the expression, which tells apart two replies under the same id.
  connection->answer =
      [](const ScriptedConnection::Command& c) -> std::optional<DevToolsConnection::Result> {
    if (c.method == "Runtime.evaluate")
      return DevToolsConnection::Result{
          true, {{"result", {{"value", c.params.value("expression", "")}}}}, {}, {}};
    if (c.method == "DOM.getDocument")
      return DevToolsConnection::Result::failure(DevToolsError::Protocol,
                                                 "DOM agent is not enabled");
    return std::nullopt;
  };
  // The front-end's ids may be anything the host uses too; each reply keeps its own.
  relay->fromFrontEnd(R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"a"}})");
  relay->fromFrontEnd(R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"b"}})");
  relay->fromFrontEnd(R"({"id":7,"method":"DOM.getDocument"})");
  // Sent by the host and not through the relay: it must use the page's session, and its reply must
  // not be among those the front-end gets.
  browser->sendToPage("Runtime.evaluate", {{"expression", "the host's own"}}, {});

  auto sent = connection->sent("Runtime.evaluate");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].sessionId, kRelayed);
  EXPECT_EQ(sent[2].sessionId, kPage) << "the host's own";
  EXPECT_EQ(sent[0].params, json({{"expression", "a"}}));
  // A command without params is sent on with an empty object.
  EXPECT_EQ(connection->sent("DOM.getDocument").at(0).params, json::object());
  // The whole list is compared, in order. An error from the browser keeps its text and comes under
  // the code -32000.
  EXPECT_EQ(take(),
            (std::vector<json>{
                {{"id", 1}, {"result", {{"result", {{"value", "a"}}}}}},
                {{"id", 1}, {"result", {{"result", {{"value", "b"}}}}}},
                {{"id", 7}, {"error", {{"code", -32000}, {"message", "DOM agent is not enabled"}}}},
            }));
}

TEST_F(DevToolsRelayTest, WhatIsNotAPageCommandOrWouldBreakTheHostIsRefusedAndNotSent) {
  // Readable JSON with id 1, yet its reply is expected with a null id: the length is judged before
  // the message is read.
  const std::string tooLarge = R"({"id":1,"method":"Runtime.evaluate","params":{"expression":")" +
                               std::string(DevToolsRelay::kMaxMessageBytes, ' ') + "\"}}";
  // The message, the id its reply must carry, and the error code. As in JSON-RPC, -32700 is for
  // what cannot be parsed and -32600 for an invalid request; -32000 marks well-formed commands
  // that the relay refuses. The id is null unless the message could be read and its id is an
  // integer: "3" and 1.5 give null, while 3 comes back even if the method is missing.
  const std::tuple<std::string, json, int> cases[] = {
      {"{not json", nullptr, -32700},
      {"[1,2]", nullptr, -32700},
      {"\"Runtime.enable\"", nullptr, -32700},
      {R"({"method":"Runtime.enable"})", nullptr, -32600},
      {R"({"id":"3","method":"Runtime.enable"})", nullptr, -32600},
      {R"({"id":1.5,"method":"Runtime.enable"})", nullptr, -32600},
      {R"({"id":3})", 3, -32600},
      {R"({"id":3,"method":["Runtime.enable"]})", 3, -32600},
      {R"({"id":3,"method":"Runtime.evaluate","params":[1]})", 3, -32600},
      {R"({"id":4,"method":"Runtime.evaluate","sessionId":"other"})", 4, -32000},
      {R"({"id":5,"method":"Target.getTargets"})", 5, -32000},
      {R"({"id":5,"method":"Target.closeTarget","params":{"targetId":"page-target"}})", 5, -32000},
      {R"({"id":6,"method":"Browser.close"})", 6, -32000},
      {R"({"id":7,"method":"Fetch.disable"})", 7, -32000},
      {R"({"id":7,"method":"Fetch.enable","params":{}})", 7, -32000},
      {R"({"id":7,"method":"Fetch.continueRequest","params":{"requestId":"1"}})", 7, -32000},
      {R"({"id":8,"method":"Runtime.removeBinding","params":{"name":"__shellBridge"}})", 8, -32000},
      {R"({"id":9,"method":"Page.close"})", 9, -32000},
      {R"({"id":9,"method":"Page.stopScreencast"})", 9, -32000},
      {tooLarge, nullptr, -32600},
      {R"({"id":10,"method":"Runtime.evaluate","params":{"a":)" + std::string(64, '[') +
           std::string(64, ']') + "}}",
       nullptr, -32700},
  };
  for (const auto& [message, id, code] : cases) {
    connection->clear();
    relay->fromFrontEnd(message);
    auto replies = take();
    // Shown only up to 80 characters, since one message is longer than the relay's whole limit.
    ASSERT_EQ(replies.size(), 1u) << message.substr(0, 80);
    // A reply without an id would read as null here too.
    EXPECT_EQ(replies[0].value("id", json()), id) << message.substr(0, 80);
    EXPECT_EQ(replies[0]["error"].value("code", 0), code) << message.substr(0, 80);
    EXPECT_TRUE(replies[0]["error"]["message"].is_string());
    // Each case looks for all of these methods, so a refused message may not come out as another
    // command on the list either.
    for (const char* method :
         {"Runtime.evaluate", "Runtime.enable", "Target.getTargets", "Target.closeTarget",
          "Browser.close", "Fetch.disable", "Fetch.enable", "Fetch.continueRequest",
          "Runtime.removeBinding", "Page.close", "Page.stopScreencast"})
      EXPECT_EQ(sentCount(method), 0u) << message.substr(0, 80) << " sent " << method;
  }
}

TEST_F(DevToolsRelayTest, OnlyWebAddressesAreNavigatedToAndThePagesLifeAndDialogsStayTheHosts) {
  struct Case {
    std::string method;
    json params;
    bool relayed;
  };
  // Takes any JSON value, so that a number can stand where the address should be.
  auto to = [](json url) { return json{{"url", std::move(url)}}; };
  const Case cases[] = {
      {"Page.navigate", to("http://127.0.0.1:8080/page.html"), true},
      {"Page.navigate", to("HTTPS://m.example.com/"), true},
      {"Page.navigate", to("http:m.example.com"), true},
      {"Page.navigate", to("chrome://crash"), false},
      {"Page.navigate", to("Chrome://hang"), false},
      {"Page.navigate", to("chrome://kill/"), false},
      {"Page.navigate", to(" chrome://crash"), false},
      {"Page.navigate", to("chr\tome://crash"), false},
      {"Page.navigate", to("\x01http://x/"), false},
      {"Page.navigate", to("file:///etc/passwd"), false},
      {"Page.navigate", to("devtools://devtools/bundled/inspector.html"), false},
      {"Page.navigate", to("view-source:http://app.localhost/"), false},
      {"Page.navigate", to("javascript:alert(1)"), false},
      {"Page.navigate", to("data:text/html,<h1>x</h1>"), false},
      {"Page.navigate", to("about:blank"), false},
      {"Page.navigate", to("//127.0.0.1/"), false},
      {"Page.navigate", to(""), false},
      {"Page.navigate", to(42), false},
      {"Page.navigate", json::object(), false},
      {"Page.navigateToHistoryEntry", {{"entryId", 1}}, false},
      {"Page.setWebLifecycleState", {{"state", "frozen"}}, false},
      {"Page.handleJavaScriptDialog", {{"accept", true}}, false},
      {"Page.reload", json::object(), true},
  };
  int id = 100;
  for (const auto& c : cases) {
    const std::string what = c.method + " " + c.params.dump();
    connection->clear();
    // Incremented before use, so the first case has id 101, and a reply left from another case
    // would not match.
    relay->fromFrontEnd(json({{"id", ++id}, {"method", c.method}, {"params", c.params}}).dump());
    auto replies = take();
    ASSERT_EQ(replies.size(), 1u) << what;
    EXPECT_EQ(replies[0].value("id", 0), id) << what;
    // Exactly one of the two: a relayed command has a reply without an error, a refused one has an
    // error and is not sent.
    EXPECT_EQ(replies[0].contains("error"), !c.relayed) << what;
    auto sent = connection->sent(c.method);
    ASSERT_EQ(sent.size(), c.relayed ? 1u : 0u) << what;
    if (c.relayed) {
      EXPECT_EQ(sent[0].sessionId, kRelayed) << what;
    }
  }
}

TEST_F(DevToolsRelayTest, WhatWouldChangeThePhonesScreenIsAnsweredWithoutBeingSent) {
  for (const char* method :
       {"Emulation.clearDeviceMetricsOverride", "Emulation.setTouchEmulationEnabled"}) {
    relay->fromFrontEnd(json({{"id", 11}, {"method", method}, {"params", json::object()}}).dump());
    // A success with an empty result, unlike the refusals in the tests above, which carry an
    // error.
    EXPECT_EQ(take(), std::vector<json>({{{"id", 11}, {"result", json::object()}}})) << method;
    EXPECT_EQ(sentCount(method), 0u) << method;
  }
}

TEST_F(DevToolsRelayTest, TheFrontEndsSessionsEventsGoToItAndTheSessionGoesWithTheRelay) {
  connection->emit("Runtime.consoleAPICalled", {{"type", "log"}}, kRelayed);
  connection->emit("Runtime.consoleAPICalled", {{"type", "the host's"}}, kPage);
  connection->emit("Target.targetCreated", {{"targetInfo", json::object()}});
  // Of the three events only the one in the relay's session arrives, and without its sessionId:
  // the front-end knows of no session.
  EXPECT_EQ(take(), std::vector<json>(
                        {{{"method", "Runtime.consoleAPICalled"}, {"params", {{"type", "log"}}}}}));
  // Ending the relay must both stop the events and detach its session; the callback still exists
  // here, so a late event would show up in received.
  relay.reset();
  connection->emit("Runtime.consoleAPICalled", {{"type", "log"}}, kRelayed);
  EXPECT_TRUE(take().empty());
  auto detached = connection->sent("Target.detachFromTarget");
  ASSERT_EQ(detached.size(), 1u);
  EXPECT_EQ(detached[0].params, json({{"sessionId", kRelayed}}));
}

TEST_F(DevToolsRelayTest, ThePagesDialogInTheFrontEndsSessionIsNotTheHostsToShow) {
  // The same dialog comes in both sessions; the host answers the one in its own.
  int dialogs = 0;
  // Counts the dialogs that reach the host and never answers them. The other calls do nothing,
  // except that navigations are let through.
  struct Listener : ChromiumBrowser::Listener {
    int* count;
    explicit Listener(int* c) : count(c) {}
    void navigationRequested(const json&, bool, std::function<void(bool)> d) override { d(true); }
    void bridgeMessage(std::string, std::uint64_t) override {}
    void documentCommitted(const std::string&, bool) override {}
    void loadFinished() override {}
    void loadFailed(const std::string&, const std::string&) override {}
    void dialogOpened(const json&, const std::string&, DialogAnswer) override { ++*count; }
  };
  auto listener = std::make_shared<Listener>(&dialogs);
  browser->setListener(listener);
  // Apart from the session the two events are identical, so only that can decide which one the
  // listener hears of.
  const json dialog = {{"type", "alert"}, {"message", "hi"}, {"url", "http://app.localhost/"}};
  connection->emit("Page.javascriptDialogOpening", dialog, kRelayed);
  EXPECT_EQ(dialogs, 0);
  connection->emit("Page.javascriptDialogOpening", dialog, kPage);
  EXPECT_EQ(dialogs, 1);
}

TEST_F(DevToolsRelayTest, WithoutASessionOnThePageEveryCommandIsAnsweredWithAnError) {
  // The relay from SetUp has a session, so it is ended before the script changes; a new one must
  // then meet the failure as it attaches.
  relay.reset();
  connection->answer = [](const ScriptedConnection::Command&) {
    return std::optional<DevToolsConnection::Result>(
        DevToolsConnection::Result::failure(DevToolsError::Protocol, "No target with given id"));
  };
  // Building the relay succeeds although attaching fails; the failure shows only in the replies to
  // its commands.
  relay = std::make_unique<DevToolsRelay>(browser, [this](std::string message) {
    std::lock_guard lock(mutex);
    received.push_back(json::parse(message));
  });
  relay->fromFrontEnd(R"({"id":1,"method":"Runtime.enable"})");
  auto replies = take();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].value("id", 0), 1);
  // The relay's own text, not the browser's "No target with given id".
  EXPECT_EQ(replies[0]["error"].value("message", ""), "the page cannot be inspected");
  EXPECT_EQ(sentCount("Runtime.enable"), 0u);
}

TEST_F(DevToolsRelayTest, AnEndedSessionIsToldToTheFrontEndOnceAndRelaysNothingMore) {
  std::vector<std::string> ends;
  relay.reset();
  relay = std::make_unique<DevToolsRelay>(
      browser,
      [this](std::string message) {
        std::lock_guard lock(mutex);
        received.push_back(json::parse(message));
      },
      [&ends](std::string why) { ends.push_back(std::move(why)); });
  const std::size_t detachedBefore = sentCount("Target.detachFromTarget");
  relay->fromFrontEnd(R"({"id":1,"method":"Runtime.enable"})");
  ASSERT_EQ(take().size(), 1u);
  relay->end("the browser has ended");
  relay->end("told twice");
  // As the browser tells its own front ends of a session that went, then the transport.
  auto told = take();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], json({{"method", "Inspector.detached"},
                           {"params", {{"reason", "the browser has ended"}}}}));
  EXPECT_EQ(ends, std::vector<std::string>{"the browser has ended"});
  // The old session's events no longer reach it; its commands are answered with the reason.
  connection->emit("Runtime.consoleAPICalled", {{"type", "log"}}, kRelayed);
  relay->fromFrontEnd(R"({"id":2,"method":"Runtime.evaluate","params":{"expression":"1"}})");
  auto replies = take();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].value("id", 0), 2);
  EXPECT_NE(replies[0]["error"].value("message", "").find("the browser has ended"),
            std::string::npos)
      << replies[0].dump();
  EXPECT_EQ(sentCount("Runtime.evaluate"), 0u);
  // The session was the old browser's: nothing is detached in the one that is up.
  relay.reset();
  EXPECT_EQ(sentCount("Target.detachFromTarget"), detachedBefore);
  EXPECT_EQ(ends.size(), 1u);
}

}  // namespace dev_tools_relay_test
