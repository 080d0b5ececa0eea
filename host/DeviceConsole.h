#pragma once
// The device's screen and buttons for a person or a script. Everything the app shows arrives as a
// presentation and is printed: a readable line, or with JSON one object a line
// ({"event":"alert","id":3,"title":...}). Commands come from an input stream in either form and
// run on the main thread; their answers are printed the same way ({"event":"reply",...}), in the
// order the commands came, though a command that waits for the page (eval, screenshot) does not
// hold up the ones after it: their replies wait for its reply instead.
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "host/ConsoleCommand.h"
#include "platform/uikit/Presenter.h"

class ChromiumWebView;

class DeviceConsole : public Presenter, public std::enable_shared_from_this<DeviceConsole> {
 public:
  enum class Mode { Readable, Json };
  // Writes to `out` (not owned; standard output in the host).
  DeviceConsole(Mode mode, std::FILE* out);
  ~DeviceConsole() override;

  void present(const Presentation& presentation) override;  // any thread
  void setWebView(std::weak_ptr<ChromiumWebView> webView);
  // Prints the system log's lines too (the JSON form, where standard error is not read).
  void forwardLog();

  // Runs one input line on the calling thread, which must be the main thread.
  void execute(const std::string& line);
  // Reads lines from fd on a thread of its own and runs each on the main run loop. The end of
  // the input stops the reading, not the app.
  void startReading(int fd);
  void stopReading();

  // Prints an event: {"event": name, ...fields}, or its readable line.
  void emit(const std::string& event, nlohmann::json fields);
  bool isSplashShown() const;

 private:
  void run(const ConsoleCommand& command);
  // Taps, drags, scrolling and typing on the page; the reply comes once the browser took them.
  void runInput(const ConsoleCommand& command, const std::shared_ptr<ChromiumWebView>& webView);
  // The device turns when the app allows it; the page then gets its new size and orientation.
  void rotate(const ConsoleCommand& command, const std::shared_ptr<ChromiumWebView>& webView);
  void reply(const ConsoleCommand& command, bool ok,
             nlohmann::json fields = nlohmann::json::object());
  // A reply that comes later: its place among the replies is taken now.
  using LaterReply = std::function<void(bool ok, nlohmann::json fields)>;
  LaterReply replyLater(const ConsoleCommand& command);
  // Prints the replies that are due, in order; `then` runs after its reply is printed.
  struct Reply {
    bool ready = false;
    std::string line;
    std::function<void()> then;
  };
  static std::shared_ptr<Reply> readyReply(std::string line, std::function<void()> then = {});
  void queueReply(std::shared_ptr<Reply> reply);
  void flushReplies();
  std::string replyLine(const ConsoleCommand& command, bool ok, nlohmann::json fields) const;
  void writeLine(const std::string& line);
  // An event's line in the console's form.
  std::string format(const std::string& event, nlohmann::json fields) const;
  std::string readable(const std::string& event, const nlohmann::json& fields) const;
  void readLoop(int fd);

  Mode mode_;
  std::FILE* out_;
  mutable std::mutex mutex_;  // guards the fields below and the output
  std::weak_ptr<ChromiumWebView> webView_;
  bool splashShown_ = false;
  std::string splashImage_;
  int logSink_ = 0;
  std::thread reader_;
  int stopPipe_[2] = {-1, -1};
  std::deque<std::shared_ptr<Reply>> replies_;  // main thread: replies not yet printed
};
