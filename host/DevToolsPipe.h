#pragma once
// The browser's debugging connection over two pipes: commands go out on one, replies and events
// come back on the other, each message one JSON object ended by a NUL byte. A message that is
// not a JSON object, or whose members have the wrong types, is logged and skipped; one that grows
// past kMaxMessageBytes without its end closes the connection. A reader thread of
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

#include "host/DevToolsConnection.h"

class DevToolsPipe : public DevToolsConnection {
 public:
  // Takes ownership of both descriptors.
  DevToolsPipe(int commandFd, int replyFd);
  ~DevToolsPipe() override;
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  void start(EventHandler onEvent, ClosedHandler onClosed = {}) override;
  std::uint64_t send(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                     const std::string& sessionId = {}, ReplyHandler onReply = {}) override;
  Result call(const std::string& method, nlohmann::json params = nlohmann::json::object(),
              const std::string& sessionId = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) override;
  bool isOpen() const override;
  void closeCommands() override;

  bool isOnReaderThread() const;
  // Bytes a single message may take before the browser stops answering; larger ones are refused.
  static constexpr std::size_t kMaxMessageBytes = 96u << 20;

 private:
  void readLoop();
  void dispatch(const std::string& text);
  void failAll();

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
