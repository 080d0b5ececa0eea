#pragma once
// A debugging connection with no browser behind it: it notes every command, answers each with
// an empty success at once (or what `answer` says), hands over the app's page when the browser
// logic asks to be attached, and lets a test raise any event as the browser would.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/chromium/DevToolsConnection.h"

class ScriptedConnection : public DevToolsConnection {
 public:
  struct Command {
    std::string method;
    nlohmann::json params;
    std::string sessionId;
  };
  // What was sent; it outlives the connection, which the browser owns and lets go of at close.
  class Log {
   public:
    void add(Command command) {
      std::lock_guard lock(mutex_);
      commands_.push_back(std::move(command));
    }
    std::vector<Command> sent(const std::string& method) const {
      std::lock_guard lock(mutex_);
      std::vector<Command> out;
      for (const auto& c : commands_)
        if (c.method == method) out.push_back(c);
      return out;
    }
    void clear() {
      std::lock_guard lock(mutex_);
      commands_.clear();
    }
    // Set when the connection is destroyed.
    std::atomic<bool> destroyed{false};

   private:
    mutable std::mutex mutex_;
    std::vector<Command> commands_;
  };
  const std::shared_ptr<Log> log = std::make_shared<Log>();

  static constexpr const char* kPageSession = "page-session";
  static constexpr const char* kPageTarget = "page-target";

  ~ScriptedConnection() override { log->destroyed = true; }

  void start(EventHandler onEvent, ClosedHandler onClosed) override {
    onEvent_ = std::move(onEvent);
    onClosed_ = std::move(onClosed);
  }
  std::uint64_t send(const std::string& method, nlohmann::json params, const std::string& sessionId,
                     ReplyHandler onReply) override {
    Command command{method, std::move(params), sessionId};
    if (onSend) onSend(command);
    log->add(command);
    const bool withheld = withhold && withhold(command);
    if (onReply && !withheld) onReply(answerFor(command));
    // The browser-wide auto-attach hands over the page that is open, paused.
    if (method == "Target.setAutoAttach" && sessionId.empty() && handsOverPage)
      emit("Target.attachedToTarget",
           {{"sessionId", kPageSession},
            {"targetInfo", {{"type", "page"}, {"targetId", kPageTarget}}},
            {"waitingForDebugger", true}});
    // The paused blank page runs once let go: its document gets its script context.
    if (method == "Runtime.runIfWaitingForDebugger" && sessionId == kPageSession && blankPageRuns)
      emit("Runtime.executionContextCreated",
           {{"context",
             {{"id", kBlankContext},
              {"origin", ""},
              {"auxData", {{"frameId", kPageTarget}, {"isDefault", true}}}}}},
           kPageSession);
    return ++sentCount_;
  }
  Result call(const std::string& method, nlohmann::json params, const std::string& sessionId,
              std::chrono::milliseconds) override {
    Result r;
    send(method, std::move(params), sessionId, [&](const Result& reply) { r = reply; });
    return r;
  }
  bool isOpen() const override {
    std::lock_guard lock(mutex_);
    return open_;
  }
  void closeCommands() override {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

  // The browser's side goes away (its process ended): the connection closes and says so.
  void endFromBrowser() {
    closeCommands();
    if (onClosed_) onClosed_();
  }
  void emit(const std::string& method, const nlohmann::json& params,
            const std::string& sessionId = {}) {
    onEvent_(method, params, sessionId);
  }
  std::vector<Command> sent(const std::string& method) const { return log->sent(method); }
  void clear() { log->clear(); }
  // Runs first in every send, on the sender's thread (a test may hold the sender there).
  std::function<void(const Command&)> onSend;
  // Commands the browser never answers (a hung page), when it says so.
  std::function<bool(const Command&)> withhold;
  // Whether the browser-wide auto-attach hands over a page (a browser that opens none when not),
  // and whether that page's blank document runs once let go (a page that never does when not).
  bool handsOverPage = true;
  bool blankPageRuns = true;
  static constexpr long kBlankContext = 900001;
  // What a command is answered with; an empty success when it gives none.
  std::function<std::optional<Result>(const Command&)> answer;

 private:
  Result answerFor(const Command& command) const {
    if (answer)
      if (auto r = answer(command)) return *r;
    return {true, nlohmann::json::object(), DevToolsError::None, {}};
  }

  EventHandler onEvent_;
  ClosedHandler onClosed_;
  mutable std::mutex mutex_;
  bool open_ = true;
  std::atomic<std::uint64_t> sentCount_{0};
};
