#pragma once
// The browser's debugging connection over two pipes: commands go out on one, replies and events
// come back on the other, each message one JSON object ended by a NUL byte. A reader thread of
// its own parses what comes back; replies and events are handed over on that thread, so their
// handlers must never wait for another reply (post elsewhere instead).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

class DevToolsPipe {
 public:
  struct Result {
    bool ok = false;
    nlohmann::json result;  // the reply's "result" when ok
    std::string error;      // the protocol's error message, "timeout" or "closed" otherwise
  };
  using ReplyHandler = std::function<void(const Result&)>;
  using EventHandler = std::function<void(const std::string& method, const nlohmann::json& params,
                                          const std::string& sessionId)>;
  using ClosedHandler = std::function<void()>;

  // Takes ownership of both descriptors.
  DevToolsPipe(int commandFd, int replyFd);
  ~DevToolsPipe();
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  // Handlers are set once, before start().
  void start(EventHandler onEvent, ClosedHandler onClosed = {});

  // Sends a command; onReply (optional) runs on the reader thread with its answer, or with
  // "closed" when the connection ends first. Safe from any thread.
  std::uint64_t send(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                     const std::string& sessionId = {}, ReplyHandler onReply = {});
  // Sends and waits at most `timeout` for the reply. Never call it on the reader thread.
  Result call(const std::string& method, nlohmann::json params = nlohmann::json::object(),
              const std::string& sessionId = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(10));

  bool isOnReaderThread() const;
  bool isOpen() const;
  // Closes the command side: the browser takes that as the end of the connection and exits.
  void closeCommands();
  // Bytes a single message may take before the browser stops answering; larger ones are refused.
  static constexpr std::size_t kMaxMessageBytes = 96u << 20;

 private:
  void readLoop();
  void dispatch(const std::string& text);
  void failAll(const std::string& why);

  int commandFd_;
  int replyFd_;
  std::thread reader_;
  EventHandler onEvent_;
  ClosedHandler onClosed_;

  mutable std::mutex mutex_;  // guards pending_, nextId_, open_
  std::map<std::uint64_t, ReplyHandler> pending_;
  std::uint64_t nextId_ = 1;
  bool open_ = true;
  std::mutex writeMutex_;  // one message at a time on the command pipe
};
