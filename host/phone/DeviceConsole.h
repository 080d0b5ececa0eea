#pragma once
// The device's screen and buttons for a person or a script. Everything the app shows arrives as a
// presentation and is printed: a readable line, or with JSON one object a line
// ({"event":"alert","id":3,"title":...}). Commands come from an input stream in either form and
// run on the main thread; their answers are printed the same way ({"event":"reply",...}), in the
// order the commands came, though a command that waits for the page (eval, screenshot) does not
// hold up the ones after it: their replies wait for its reply instead.
//
// Panels (the device panel's connections) are further sinks: each gets every event in JSON form,
// and the replies and errors of its own commands only; each keeps its own reply order.
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "host/phone/BannerIds.h"
#include "host/phone/ConsoleCommand.h"
#include "host/phone/ConsoleOutbox.h"
#include "host/phone/DeviceSettingSources.h"
#include "host/phone/OutputWriter.h"
#include "platform/uikit/Presenter.h"

class EngineWebView;
class WebEngine;

class DeviceConsole : public Presenter, public std::enable_shared_from_this<DeviceConsole> {
 public:
  enum class Mode { Readable, Json };
  // Writes to `out` (not owned; standard output in the host) through a writer of its own, so
  // that a reader who stops reading stalls nobody (see OutputWriter).
  DeviceConsole(Mode mode, std::FILE* out);
  ~DeviceConsole() override;

  void present(const Presentation& presentation) override;  // any thread
  // Main thread: an answer, from wherever it came, ended the presentation `id`; the panels take it
  // away (`answered`), the console's output says nothing (who answered knows).
  void answered(std::uint64_t id) override;
  void setWebView(std::weak_ptr<EngineWebView> webView);
  // The engine that shows the page: input, turning, its cache (set once it runs).
  void setEngine(std::weak_ptr<WebEngine> engine);
  // Sends the system log's lines to the panels, and prints them too when `toOutput` (the JSON
  // form, where standard error is not read).
  void forwardLog(bool toOutput = true);

  // A panel's connection: takes one JSON line. Called with no lock of the console held, from the
  // thread that delivers (see ConsoleOutbox); it must not block, and it may log.
  using Sink = ConsoleOutbox::Sink;
  static constexpr int kOutput = 0;   // the console's own output, as a sink id
  static constexpr int kPanels = -1;  // every sink but the output, for writeEvent's `only`
  // Main thread. The sink first gets `hello`, then the events of the presentations still waiting
  // for an answer and the current badge, then every event from now on; nothing is lost or
  // doubled in between.
  int addSink(Sink sink, const std::string& hello);
  void removeSink(int id);
  // A further field of the `state` reply (the panel server's counters, the desktop's services),
  // read on the main thread; an empty function takes the field away.
  void setStateField(const std::string& name, std::function<nlohmann::json()> field);

  // Runs one input line on the calling thread, which must be the main thread; its reply (or
  // error) goes to `sink` only.
  void execute(const std::string& line, int sink = kOutput);
  // Main thread: told of every command that parsed, from the console or a panel, just before it
  // runs (a recording of what the person does). Set before the commands start coming.
  using CommandObserver = std::function<void(const ConsoleCommand&)>;
  void setCommandObserver(CommandObserver observer) { commandObserver_ = std::move(observer); }
  // Main thread, before the commands start coming: the input is a script's (a flow runner's),
  // not the person's at the machine, so its screenshots are held to what a panel's are (see
  // ScreenshotFile).
  void setInputFromScript(bool fromScript) { inputFromScript_ = fromScript; }
  // Reads lines from fd on a thread of its own and runs each on the main run loop. The end of
  // the input stops the reading, not the app.
  void startReading(int fd);
  void stopReading();

  // Prints an event: {"event": name, ...fields}, or its readable line.
  void emit(const std::string& event, nlohmann::json fields);
  // The same to one sink only.
  void emitTo(int sink, const std::string& event, nlohmann::json fields);
  bool isSplashShown() const;
  // Main thread: where the device's settings came from, as `state` shows it.
  DeviceSettingSources& settingSources() { return settingSources_; }
  // Waits until what was printed so far is written to the output, at most `timeout`.
  bool flush(std::chrono::milliseconds timeout);

 private:
  void run(const ConsoleCommand& command);
  // Taps, drags, scrolling and typing on the page; the reply comes once the browser took them.
  // `engine` is null while there is no page.
  void runInput(const ConsoleCommand& command, const std::shared_ptr<WebEngine>& engine);
  // The device turns when the app allows it; the page then gets its new size and orientation.
  void rotate(const ConsoleCommand& command, const std::shared_ptr<WebEngine>& engine);
  // The screen as PNG to a file (see ScreenshotFile); the launch image while the splash stands.
  void screenshot(const ConsoleCommand& command, const std::shared_ptr<EngineWebView>& webView);
  // The device's clock moves forward and the timers that fall due on the way fire, in order.
  void advanceClock(const ConsoleCommand& command);
  void reply(const ConsoleCommand& command, bool ok,
             nlohmann::json fields = nlohmann::json::object());
  // A reply that comes later: its place among the replies is taken now.
  using LaterReply = std::function<void(bool ok, nlohmann::json fields)>;
  LaterReply replyLater(const ConsoleCommand& command);
  // Prints the replies that are due, in order; `then` runs after its reply is printed.
  struct Reply {
    int sink = kOutput;
    bool ready = false;
    std::string line;
    std::function<void()> then;
  };
  static std::shared_ptr<Reply> readyReply(std::string line, std::function<void()> then = {});
  void queueReply(std::shared_ptr<Reply> reply);
  void flushReplies(int sink);
  std::string replyLine(const ConsoleCommand& command, bool ok, nlohmann::json fields) const;
  // Writes an event to the output and every sink (each in its own form), or to one sink only
  // (kPanels: to every sink, not the output).
  void writeEvent(const std::string& event, const nlohmann::json& fields,
                  std::optional<int> only = std::nullopt);
  void writeLine(int sink, const std::string& line);
  Mode modeOf(int sink) const { return sink == kOutput ? mode_ : Mode::Json; }
  // An event's line in the given form.
  std::string format(const std::string& event, nlohmann::json fields, Mode mode) const;
  std::string readable(const std::string& event, const nlohmann::json& fields) const;
  void readLoop(int fd);

  Mode mode_;
  ConsoleOutbox outbox_;
  std::unique_ptr<OutputWriter> output_;
  // Guards the fields below. Lock order: this one, then outbox_'s, output_'s or Presenting's,
  // which call nothing while held; nothing else is taken or called while it is held.
  mutable std::mutex mutex_;
  std::weak_ptr<EngineWebView> webView_;
  std::weak_ptr<WebEngine> engine_;
  bool splashShown_ = false;
  std::string splashImage_;
  int logSink_ = 0;
  bool logToOutput_ = false;
  std::map<int, std::shared_ptr<const Sink>> sinks_;
  int nextSink_ = 1;
  // Presentations that wait for an answer, as shown, for the panels that open later.
  std::map<std::uint64_t, std::pair<std::string, nlohmann::json>> open_;
  BannerIds banners_;
  // The latest log lines as the panels get them, for a panel that opens later (bounded).
  std::deque<std::string> recentLog_;
  std::size_t recentLogBytes_ = 0;
  std::map<std::string, std::function<nlohmann::json()>> stateFields_;
  int currentSink_ = kOutput;            // main thread: the sink of the command that runs
  DeviceSettingSources settingSources_;  // main thread
  CommandObserver commandObserver_;      // main thread
  bool inputFromScript_ = false;         // main thread
  std::thread reader_;
  int stopPipe_[2] = {-1, -1};
  // Main thread: replies not yet written, per sink.
  std::map<int, std::deque<std::shared_ptr<Reply>>> replies_;
};
