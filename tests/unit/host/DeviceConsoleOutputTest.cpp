// The console's output and its panels' sinks: nothing is called while the console's lock is held,
// so a sink that logs (a panel that falls behind says so) comes back into the console safely, and
// a reader of standard output who stops reading stalls nobody who logs.
//
// A fault here is a thread that never returns; each such case runs in a child process with an
// alarm, so that the fault shows as a failed test rather than a test run that hangs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/phone/DeviceConsole.h"
#include "host/phone/OutputWriter.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/Presenter.h"

namespace device_console_output_test {

using nlohmann::json;
using namespace std::chrono_literals;

// Long enough for a slow sanitizer build, far beyond what any case needs.
constexpr unsigned kHangSeconds = 60;
constexpr std::size_t kPanelBacklog = 8u << 20;
const std::string kNineMegabytes(9u << 20, 'x');

std::string readAll(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  return text;
}

// A panel as the console sees it: takes lines up to a backlog that nobody drains, then closes
// and logs that it fell behind, on the thread that called it, as a panel's connection does.
struct StalledPanel {
  std::size_t queued = 0;
  bool closed = false;
  std::vector<std::string> lines;
  void take(const std::string& line) {
    if (closed) return;
    if (queued + line.size() > kPanelBacklog) {
      closed = true;
      NSLog("panel: a connection fell too far behind and is closed");
      return;
    }
    queued += line.size();
    lines.push_back(line.substr(0, 200));
  }
};

struct Case {
  const char* name;
  // Does what may come back into the console; `out` is its output, `panel` the sink's state.
  void (*act)(DeviceConsole& console, StalledPanel& panel);
  const char* expectedInOutput;
};

// A sink that logs while it is called (here on its hello).
void sinkThatLogs(DeviceConsole& console, StalledPanel& panel) {
  console.addSink(
      [&panel](const std::string& line) {
        const bool first = panel.lines.empty();
        panel.lines.push_back(line);
        if (first) NSLog("sink saw its hello");
      },
      R"({"event":"hello"})");
}

// An alert of 9 MB stands when a panel opens: its replay overflows the panel.
void bigAlertWhenAPanelOpens(DeviceConsole& console, StalledPanel& panel) {
  Presenting::present("alert", {{"title", "big"}, {"message", kNineMegabytes}, {"buttons", {"OK"}}},
                      [](const json&) {});
  console.addSink([&panel](const std::string& line) { panel.take(line); }, R"({"event":"hello"})");
}

// A panel's own command answered with 9 MB (as an eval with a huge result is).
void bigReplyToAPanel(DeviceConsole& console, StalledPanel& panel) {
  const int sink =
      console.addSink([&panel](const std::string& line) { panel.take(line); }, R"({"event":"hi"})");
  console.setStateField("panel", [] { return json(kNineMegabytes); });
  console.execute(R"({"cmd":"state"})", sink);
}

const Case kCases[] = {
    {"a sink that logs while it is called", sinkThatLogs, "sink saw its hello"},
    {"a 9 MB alert shown when a panel opens", bigAlertWhenAPanelOpens, "fell too far behind"},
    {"a panel's command with a 9 MB reply", bigReplyToAPanel, "fell too far behind"},
};

// In the child: 0 when the console came through and printed what it should, after which it
// still answers.
int runCase(const Case& c) {
  ::alarm(kHangSeconds);
  RunLoop::main().bindToCurrentThread();
  std::FILE* out = std::tmpfile();
  auto console = std::make_shared<DeviceConsole>(DeviceConsole::Mode::Json, out);
  Presenting::setPresenter(console);
  console->forwardLog(true);
  StalledPanel panel;
  c.act(*console, panel);
  console->execute(R"({"cmd":"help"})");
  if (!console->flush(5s)) return 3;
  const std::string text = readAll(out);
  if (text.find(c.expectedInOutput) == std::string::npos) return 4;
  if (text.find(R"("cmd":"help")") == std::string::npos) return 5;
  return 0;
}

TEST(DeviceConsoleOutput, ASinkThatComesBackIntoTheConsoleNeitherDeadlocksNorLosesTheLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(std::_Exit(runCase(c)), ::testing::ExitedWithCode(0), "");
  }
}

TEST(DeviceConsoleOutput, ASinkThatLogsGetsItsOwnLogLineAfterWhatCameBefore) {
  RunLoop::main().bindToCurrentThread();
  std::FILE* out = std::tmpfile();
  auto console = std::make_shared<DeviceConsole>(DeviceConsole::Mode::Json, out);
  console->forwardLog(false);
  // Delivered outside the lock, in order: hello, then the log line the hello caused.
  StalledPanel panel;
  // (Not a death test: after the fix this path cannot hang; before it, the case above fails.)
  console->addSink(
      [&panel](const std::string& line) {
        const bool first = panel.lines.empty();
        panel.lines.push_back(line);
        if (first) NSLog("the hello came");
      },
      R"({"event":"hello"})");
  console->emit("badge", {{"number", 3}});
  ASSERT_GE(panel.lines.size(), 3u);
  EXPECT_EQ(panel.lines[0], R"({"event":"hello"})");
  // The replay (the badge) was queued before the log line that the hello caused.
  EXPECT_NE(panel.lines[1].find(R"("event":"badge")"), std::string::npos) << panel.lines[1];
  EXPECT_NE(panel.lines[2].find("the hello came"), std::string::npos) << panel.lines[2];
  EXPECT_NE(panel.lines.back().find(R"("number":3)"), std::string::npos) << panel.lines.back();
  console.reset();
  std::fclose(out);
}

// In the child: 0 when a thread that logs 8 MB to an output nobody reads comes back, and the
// output, once read, holds every event, and says how many log lines went.
int logIntoAStalledOutput() {
  ::alarm(kHangSeconds);
  int fds[2];
  if (::pipe(fds) != 0) return 2;
  std::FILE* out = ::fdopen(fds[1], "w");
  auto console = std::make_shared<DeviceConsole>(DeviceConsole::Mode::Json, out);
  console->forwardLog(true);  // the JSON form prints the log
  const std::string text(1000, 'l');
  std::thread logger([&] {
    for (int i = 0; i < 8 * 1024; ++i) console->emit("log", {{"text", text}});
    console->emit("badge", {{"number", 7}});  // an event: never dropped
  });
  logger.join();  // with the output stalled: only a writer of its own lets this return
  std::string seen;
  std::thread reader([&] {
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) seen.append(chunk, n);
  });
  if (!console->flush(10s)) return 3;
  console->emit("end", {});
  console.reset();
  std::fclose(out);
  reader.join();
  if (seen.find(R"({"event":"badge","number":7})") == std::string::npos) return 4;
  if (seen.find("log lines dropped") == std::string::npos) return 5;
  if (seen.find(R"({"event":"end"})") == std::string::npos) return 6;
  return 0;
}

TEST(DeviceConsoleOutput, AStalledReaderOfTheOutputStallsNoThreadThatLogs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(logIntoAStalledOutput()), ::testing::ExitedWithCode(0), "");
}

TEST(OutputWriter, DropsOnlyDroppableLinesPastItsBacklogAndSaysHowManyOnceCaughtUp) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::FILE* out = ::fdopen(fds[1], "w");
  constexpr std::size_t kBacklog = 256 * 1024;
  auto writer = std::make_unique<OutputWriter>(
      out, [](std::uint64_t n) { return "dropped " + std::to_string(n); }, kBacklog);
  // Nobody reads yet: the pipe fills, then the backlog.
  const std::string line(999, 'd');
  for (int i = 0; i < 2000; ++i) writer->write(line, true);
  for (int i = 0; i < 300; ++i) writer->write("kept " + std::to_string(i), false);
  const auto dropped = writer->droppedCount();
  EXPECT_GT(dropped, 0u);
  EXPECT_LT(dropped, 2000u);
  std::string seen;
  std::thread reader([&] {
    char chunk[65536];
    ssize_t n;
    while ((n = ::read(fds[0], chunk, sizeof chunk)) > 0) seen.append(chunk, n);
  });
  EXPECT_TRUE(writer->flush(10s));
  // The notice comes once the writer has caught up: after every line that was waiting.
  writer->write("last", false);
  EXPECT_TRUE(writer->flush(10s));
  writer.reset();
  std::fclose(out);
  reader.join();
  std::size_t written = 0, at = 0;
  while ((at = seen.find(line + "\n", at)) != std::string::npos) ++written, at += line.size();
  EXPECT_EQ(written + dropped, 2000u);
  for (int i = 0; i < 300; ++i)
    EXPECT_NE(seen.find("kept " + std::to_string(i) + "\n"), std::string::npos) << i;
  EXPECT_NE(seen.find("dropped " + std::to_string(dropped) + "\n"), std::string::npos);
  EXPECT_LT(seen.find("kept 299\n"), seen.find("dropped "));
  EXPECT_EQ(seen.substr(seen.size() - 5), "last\n");
}

}  // namespace device_console_output_test
