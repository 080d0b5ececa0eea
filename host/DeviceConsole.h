#pragma once
// The device's screen and buttons for a person or a script. Everything the app shows arrives as a
// presentation and is printed: a readable line, or with JSON one object a line
// ({"event":"alert","id":3,"title":...}). Commands come from an input stream in either form and
// run on the main thread; their answers are printed the same way ({"event":"reply",...}).
#include <cstdio>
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
  void reply(const ConsoleCommand& command, bool ok,
             nlohmann::json fields = nlohmann::json::object());
  void writeLine(const std::string& line);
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
};
