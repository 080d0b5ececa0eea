#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include "host/chromium/DevToolsFrameReader.h"
#include "host/chromium/DevToolsPipe.h"
#include "platform/foundation/NSLog.h"

namespace {

using namespace std::chrono_literals;

// The pipe's two descriptor pairs, with the test as the browser on their far ends.
class DevToolsPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int commands[2], replies[2];
    ASSERT_EQ(::pipe2(commands, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(replies, O_CLOEXEC), 0);
    // Room for large replies in few reads, as a busy machine would otherwise take its time.
    ::fcntl(replies[1], F_SETPIPE_SZ, 1 << 20);
    commandsIn_ = commands[0];
    repliesOut_ = replies[1];
    // The pipe gets the write end for commands and the read end for replies; the test keeps the
    // other two and closes only those.
    pipe = std::make_unique<DevToolsPipe>(commands[1], replies[0]);
    pipe->start(
        [this](const std::string& method, const nlohmann::json& params, const std::string& s) {
          std::lock_guard lock(mutex_);
          // An event without a session leaves a trailing space, as in "Good.event {} ". It is
          // recorded before onEvent runs, so a handler that throws still leaves its event to be
          // counted.
          events_.push_back(method + " " + params.dump() + " " + s);
          if (onEvent) onEvent();
        },
        [this] { closed_.set_value(); });
  }
  void TearDown() override {
    // Must come first: members are destroyed in reverse order, so a pipe left to the fixture's
    // destructor would outlive the mutex, events and promise that its callbacks use.
    pipe.reset();
    if (repliesOut_ >= 0) ::close(repliesOut_);
    ::close(commandsIn_);
  }

  // The next command the pipe wrote, as the browser reads it.
  nlohmann::json readCommand() {
    // Read byte by byte so that nothing of the following command is taken. Blocks until a NUL or
    // the end of the stream; text that does not parse gives a discarded value, for which
    // is_object() is false, instead of an exception.
    std::string text;
    char c;
    while (::read(commandsIn_, &c, 1) == 1 && c != '\0') text.push_back(c);
    return nlohmann::json::parse(text, nullptr, false);
  }
  void write(const std::string& bytes) {
    // A blocking write: bytes beyond the pipe's room wait until the reader thread has drained
    // some. A failed assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(::write(repliesOut_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void closeBrowserSide() {
    ::close(repliesOut_);
    // Keeps TearDown from closing the same number twice, when it might already belong to another
    // descriptor.
    repliesOut_ = -1;
  }
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Polls for up to 5 seconds and also succeeds when more than n events have come, so tests that
  // need an exact list compare events() afterwards.
  bool waitForEvents(std::size_t n) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (events().size() < n)
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      else
        std::this_thread::sleep_for(1ms);
    return true;
  }

  std::unique_ptr<DevToolsPipe> pipe;
  // Runs on the reader thread with mutex_ held, so it must not call events() or waitForEvents(),
  // which lock the same mutex. Set it before writing the message that is to trigger it.
  std::function<void()> onEvent;
  // A promise takes a single value, so a second closed callback would throw from set_value.
  std::promise<void> closed_;

 private:
  int commandsIn_ = -1, repliesOut_ = -1;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(DevToolsPipeTest, CommandsAndRepliesAreNulFramedAndRepliesFindTheirCaller) {
  // call() blocks until its reply, so it needs a thread of its own while this one plays the
  // browser.
  auto answer = std::async(std::launch::async, [&] {
    return pipe->call("Runtime.evaluate", {{"expression", "1"}}, "S", 5s);
  });
  auto command = readCommand();
  ASSERT_TRUE(command.is_object());
  EXPECT_EQ(command["method"], "Runtime.evaluate");
  EXPECT_EQ(command["params"], (nlohmann::json{{"expression", "1"}}));
  EXPECT_EQ(command["sessionId"], "S");
  std::string id = command["id"].dump();
  // A reply to nobody, an event and the reply, cut across writes where they please.
  std::string stream = std::string(R"({"id":999,"result":{}})") + '\0' +
                       R"({"method":"Page.loadEventFired","params":{"t":1},"sessionId":"S"})" +
                       '\0' + R"({"id":)" + id + R"(,"result":{"result":{"value":1}}})" + '\0';
  // The first cut falls after {"id":9, inside the number 999. The second write ends at byte 47:
  // the first message takes 22 bytes and its NUL, so 24 bytes of the event follow, up to
  // "Page.loadEven.
  write(stream.substr(0, 7));
  write(stream.substr(7, 40));
  write(stream.substr(47));
  auto r = answer.get();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.error, DevToolsError::None);
  EXPECT_EQ(r.result["result"]["value"], 1);
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(events()[0], R"(Page.loadEventFired {"t":1} S)");
}

// Commands written as text and as trees reach the browser as the same message, with the
// envelope's own texts escaped however odd they are, and each with an id of its own.
TEST_F(DevToolsPipeTest, ACommandAsTextReachesTheBrowserAsTheSameMessageAsItsTree) {
  // U+FFFD in UTF-8, the replacement character. The lone byte e9 in the last case is not valid
  // UTF-8, so the browser is expected to read this in its place.
  const std::string fffd = "\xef\xbf\xbd";
  const struct {
    std::string method, session, sessionRead;
    nlohmann::json params;
  } cases[] = {
      {"Fetch.continueRequest", "S", "S", {{"requestId", "r1"}}},
      {"Page.enable", "", "", nlohmann::json::object()},
      {"Odd.\"method\"\\", "s\n\x01\"", "s\n\x01\"", {{"a", {1, "two", nullptr}}}},
      {"Fetch.fulfillRequest", "caf\xe9", "caf" + fffd, {{"body", std::string(70000, 'A')}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // Both sends come before any read. The 70000-byte body is more than the 65536 bytes a Linux
    // pipe holds by default, so the case also needs sending to return before the command is
    // written out.
    const auto textId = pipe->sendText(c.method, c.params.dump(), c.session);
    const auto treeId = pipe->send(c.method, c.params, c.session);
    EXPECT_NE(textId, treeId);
    // The text form was sent first, so it must also be read first.
    for (auto id : {textId, treeId}) {
      auto command = readCommand();
      ASSERT_TRUE(command.is_object());
      EXPECT_EQ(command.value("id", 0u), id);
      EXPECT_EQ(command.value("method", ""), c.method);
      EXPECT_EQ(command.value("sessionId", ""), c.sessionRead);
      // Checked apart from the value, since value() gives "" both for a missing session and for an
      // empty one; a command without a session must not carry the field.
      EXPECT_EQ(command.contains("sessionId"), !c.session.empty());
      EXPECT_EQ(command["params"], c.params);
    }
  }
}

TEST_F(DevToolsPipeTest, TheBrowsersErrorArrivesAsAProtocolErrorWithItsText) {
  auto answer = std::async(std::launch::async, [&] { return pipe->call("Nope.nothing"); });
  auto id = readCommand()["id"].dump();
  // The NUL is added as a one-character string because a literal "\0" would count as empty when
  // appended.
  write(R"({"id":)" + id + R"(,"error":{"code":-32601,"message":"'Nope.nothing' wasn't found"}})" +
        std::string(1, '\0'));
  auto r = answer.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, DevToolsError::Protocol);
  EXPECT_EQ(r.message, "'Nope.nothing' wasn't found");
}

TEST_F(DevToolsPipeTest, AnUnansweredCallTimesOutAndItsLateReplyGoesNowhere) {
  auto r = pipe->call("Page.enable", nlohmann::json::object(), {}, 30ms);
  EXPECT_EQ(r.error, DevToolsError::Timeout);
  // The command was written although its caller has given up, so its id can still be read and
  // answered late.
  auto id = readCommand()["id"].dump();
  write(R"({"id":)" + id + R"(,"result":{}})" + std::string(1, '\0'));
  // The connection goes on: an event after the late reply still arrives.
  write(std::string(R"({"method":"After.late","params":{}})") + '\0');
  EXPECT_TRUE(waitForEvents(1));
}

TEST_F(DevToolsPipeTest, WhenTheBrowserGoesWaitingCallersAndLaterSendsHearClosed) {
  std::promise<DevToolsConnection::Result> pending;
  pipe->send("Page.enable", nlohmann::json::object(), {},
             [&](const DevToolsConnection::Result& r) { pending.set_value(r); });
  // Taking the command first makes sure that it was written and is waiting for a reply, not for
  // its turn to be sent.
  readCommand();
  closeBrowserSide();
  EXPECT_EQ(pending.get_future().get().error, DevToolsError::Closed);
  EXPECT_EQ(closed_.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(pipe->isOpen());
  // Read straight after send returns, so the refusal has to call back on this thread before that.
  // The same holds for the refused command in the next test.
  DevToolsConnection::Result late;
  pipe->send("Page.enable", nlohmann::json::object(), {},
             [&](const DevToolsConnection::Result& r) { late = r; });
  EXPECT_EQ(late.error, DevToolsError::Closed);
}

TEST_F(DevToolsPipeTest, ACommandTooLargeForAMessageIsRefusedUnsent) {
  // The expression alone fills the limit, so the JSON around it takes the message over.
  std::string huge(DevToolsPipe::kMaxMessageBytes, 'x');
  DevToolsConnection::Result r;
  pipe->send("Runtime.evaluate", {{"expression", std::move(huge)}}, {},
             [&](const DevToolsConnection::Result& reply) { r = reply; });
  EXPECT_EQ(r.error, DevToolsError::TooLarge);
  // Nothing of it reached the browser: the next command is the first it reads.
  pipe->send("Page.enable");
  EXPECT_EQ(readCommand()["method"], "Page.enable");
}

TEST_F(DevToolsPipeTest, MalformedMessagesAreSkippedAndTheConnectionGoesOn) {
  ns::LogCapture log;
  // 64 arrays inside params inside the message make 66 levels. The shape is that of a proper
  // event, so only its depth can have it refused.
  const std::string deep = R"({"method":"Deep.event","params":{"a":)" + std::string(64, '[') +
                           std::string(64, ']') + "}}";
  for (const std::string& bad :
       {std::string("not json"), std::string("[1,2]"), deep, std::string(R"({"method":5})"),
        std::string(R"({"method":"M","params":"text"})"),
        std::string(R"({"method":"M","sessionId":7})")})
    write(bad + '\0');
  write(std::string(R"({"method":"Good.event"})") + '\0');
  ASSERT_TRUE(waitForEvents(1));
  // An event without params is handed on with an empty object, and one without a session with an
  // empty text.
  EXPECT_EQ(events(), std::vector<std::string>{"Good.event {} "});
  // Text that is no JSON, an array and the deep message are unreadable; a numeric method, params
  // as text and a numeric session are malformed events. Together they are the six bad messages.
  EXPECT_EQ(log.count("devtools: unreadable message"), 3u);
  EXPECT_EQ(log.count("devtools: malformed event"), 3u);
}

TEST_F(DevToolsPipeTest, AHandlerThatThrowsCostsOnlyItsMessage) {
  int seen = 0;
  onEvent = [&] {
    if (++seen == 1) throw std::runtime_error("handler failed");
  };
  ns::LogCapture log;
  write(std::string(R"({"method":"First"})") + '\0' + R"({"method":"Second"})" + '\0');
  ASSERT_TRUE(waitForEvents(2));
  // The failure of the first message is logged before the second is handled on the same thread, so
  // two recorded events mean the line is there.
  EXPECT_TRUE(log.contains("devtools: a message could not be handled: handler failed"));
}

TEST_F(DevToolsPipeTest, ACallFromTheReaderThreadIsRefusedRatherThanWaitingForItself) {
  std::promise<DevToolsConnection::Result> fromReader;
  // The reply could be delivered only by the thread that would be waiting for it, so call() has to
  // return at once with an error.
  onEvent = [&] { fromReader.set_value(pipe->call("Page.enable")); };
  write(std::string(R"({"method":"Any"})") + '\0');
  EXPECT_EQ(fromReader.get_future().get().error, DevToolsError::ReaderThread);
}

TEST_F(DevToolsPipeTest, AReplyOverTheLimitFailsItsCallAndReadingGoesOnAfterIt) {
  ns::LogCapture log;
  auto answer = std::async(std::launch::async, [&] {
    return pipe->call("Page.captureScreenshot", nlohmann::json::object(), {}, 30s);
  });
  auto id = readCommand()["id"].dump();
  std::string stream = R"({"id":)" + id + R"(,"result":{"data":")";
  // The id stands ahead of the oversized data, so the start of the dropped message is enough to
  // find the call that must fail.
  stream.append(DevToolsPipe::kMaxMessageBytes, 'A');
  stream += std::string(R"("}})") + '\0' + R"({"method":"After.drop"})" + '\0';
  write(stream);
  auto r = answer.get();
  EXPECT_EQ(r.error, DevToolsError::TooLarge);
  ASSERT_TRUE(waitForEvents(1));
  EXPECT_EQ(events(), std::vector<std::string>{"After.drop {} "});
  EXPECT_TRUE(pipe->isOpen());
  // 100663296 is 96 * 1024 * 1024.
  EXPECT_EQ(log.count("devtools: a message over 100663296 bytes was dropped"), 1u);
}

// The browser end of a connection that never reads a command.
TEST(DevToolsPipeWriter, ABrowserThatStopsReadingHoldsNoCallerAndIsGivenUpAfterTheStall) {
  int commands[2], replies[2];
  ASSERT_EQ(::pipe2(commands, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(replies, O_CLOEXEC), 0);
  ns::LogCapture log;
  // Declared outside the block so that it outlives the pipe, whose callback sets it.
  std::promise<DevToolsConnection::Result> first;
  {
    DevToolsPipe pipe(commands[1], replies[0], {.writeStall = 300ms});
    pipe.start([](const std::string&, const nlohmann::json&, const std::string&) {});
    // More than the pipe holds: the writer is left waiting for room that never comes.
    pipe.send("Runtime.evaluate", {{"expression", std::string(1u << 20, 'x')}}, {},
              [&](DevToolsConnection::Result r) { first.set_value(std::move(r)); });
    // Callers are not held by the write: a call behind it ends at its own bound.
    auto later = std::async(std::launch::async, [&] {
      return pipe.call("Runtime.evaluate", {{"expression", "1"}}, {}, 50ms);
    });
    // 50 ms is well below the 300 ms stall, so the call ends by its own timeout while the
    // connection is still open. Waiting with a bound makes a held caller fail the test here.
    ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(later.get().error, DevToolsError::Timeout);
    // After the stall, the connection is given up and what waited for it hears so.
    auto firstReply = first.get_future();
    ASSERT_EQ(firstReply.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(firstReply.get().error, DevToolsError::Closed);
    EXPECT_FALSE(pipe.isOpen());
    EXPECT_TRUE(
        log.contains("devtools: the browser has stopped reading commands; closing the connection"));
    DevToolsConnection::Result afterwards;
    pipe.send("Page.enable", nlohmann::json::object(), {},
              [&](DevToolsConnection::Result r) { afterwards = std::move(r); });
    EXPECT_EQ(afterwards.error, DevToolsError::Closed);
  }
  ::close(commands[0]);
  ::close(replies[1]);
}

TEST(DevToolsPipeWriter, CommandsPastTheQueueBoundAreRefusedUnsentAndTheConnectionGoesOn) {
  int commands[2], replies[2];
  ASSERT_EQ(::pipe2(commands, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(replies, O_CLOEXEC), 0);
  // Outlives the pipe, whose end fails the commands still waiting for replies.
  std::vector<DevToolsConnection::Result> refused;
  {
    DevToolsPipe pipe(commands[1], replies[0], {.writeStall = 30s, .maxQueuedBytes = 256u << 10});
    pipe.start([](const std::string&, const nlohmann::json&, const std::string&) {});
    // The browser reads nothing meanwhile: commands of 100 KB pile up until one is refused.
    int sent = 0;
    // The refusing send is counted too, so sent - 1 commands were taken. The loop sees the refusal
    // because it is called back before send returns.
    for (; sent < 20 && refused.empty(); ++sent)
      pipe.send("Runtime.evaluate", {{"expression", std::string(100u << 10, 'x')}}, {},
                [&](DevToolsConnection::Result r) { refused.push_back(std::move(r)); });
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].error, DevToolsError::Stalled);
    refused.clear();
    // The queue's 262144 bytes and a default pipe's 65536 make 327680: room for three commands of
    // a little over 102400 bytes, but not for a fourth.
    EXPECT_LE(sent, 5);
    EXPECT_TRUE(pipe.isOpen());
    // Once the browser reads again, what was taken arrives whole, and nothing of the refused one.
    std::string stream;
    char chunk[1 << 16];
    auto countNuls = [&] { return std::count(stream.begin(), stream.end(), '\0'); };
    // One NUL ends each command, so if the fourth was refused this reads until three have come.
    while (countNuls() < sent - 1) {
      ssize_t n = ::read(commands[0], chunk, sizeof chunk);
      ASSERT_GT(n, 0);
      stream.append(chunk, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(countNuls(), sent - 1);
    // With the count exact and a NUL last, no beginning of the refused command follows those
    // taken.
    EXPECT_EQ(stream.back(), '\0');
    pipe.send("Page.enable");
    std::string next;
    for (char c; ::read(commands[0], &c, 1) == 1 && c != '\0';) next.push_back(c);
    EXPECT_EQ(nlohmann::json::parse(next, nullptr, false).value("method", ""), "Page.enable");
  }
  ::close(commands[0]);
  ::close(replies[1]);
}

TEST(DevToolsFrameReader, CutsMessagesHoweverTheStreamIsSplitAndDropsOnlyTheOversizedOne) {
  constexpr std::size_t kLimit = 16;
  // 41 bytes against a limit of 16. The message before it is exactly 16 long and must pass, so the
  // limit itself is allowed.
  const std::string tooLong = "this message is far longer than the limit";
  std::string stream = std::string("{a}") + '\0' + "0123456789abcdef" + '\0' + tooLong + '\0' +
                       '\0' + "{b}" + '\0' + "unended";
  // One byte a read, a few, reads that end on and across the NULs, everything in one read.
  for (std::size_t piece : {1u, 2u, 3u, 5u, 17u, 64u, 1u << 16}) {
    SCOPED_TRACE(piece);
    std::vector<std::string> frames, dropped;
    DevToolsFrameReader reader(
        kLimit, [&](std::string&& frame) { frames.push_back(std::move(frame)); },
        [&](const std::string& head) { dropped.push_back(head); });
    std::size_t mostHeld = 0;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
      mostHeld = std::max(mostHeld, reader.pendingBytes());
    }
    // The two NULs in a row give an empty frame, and "unended" gives none because its NUL never
    // comes.
    EXPECT_EQ(frames, (std::vector<std::string>{"{a}", "0123456789abcdef", "", "{b}"}));
    ASSERT_EQ(dropped.size(), 1u);
    // Only the first 16 bytes are compared, so the reader may hand over a longer head.
    EXPECT_EQ(dropped[0].substr(0, kLimit), tooLong.substr(0, kLimit));
    // The reader must not gather the oversized message while looking for its end: between reads it
    // holds 16 bytes at most.
    EXPECT_LE(mostHeld, kLimit);
    EXPECT_EQ(reader.pendingBytes(), std::string("unended").size());
  }
}

}  // namespace
