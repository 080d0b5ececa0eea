#pragma once
// The browser's debugging connection over two pipes: commands go out on one, replies and events
// come back on the other, each message one JSON object ended by a NUL byte. A message that is
// not a JSON object, or whose members have the wrong types, is logged and skipped; one larger
// than kMaxMessageBytes is dropped (a reply among them fails its command) and reading goes on
// after it. A reader thread of its own parses what comes back; replies and events are handed
// over on that thread, so their handlers must never wait for another reply (post elsewhere).
//
// Commands are queued and written by a writer thread, so that no caller ever waits for the
// browser to read: a browser that stops reading makes replies late (callers keep their own
// bounds); commands beyond `maxQueuedBytes` fail as Stalled, unsent; and once it has taken no
// byte for `writeStall` while commands wait, the connection is given up: every command still
// waiting fails as closed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "host/chromium/DevToolsConnection.h"

class DevToolsPipe : public DevToolsConnection {
 public:
  // Bytes a single message may take, either way: the browser stops answering after a command
  // of 100 MiB, so both directions keep below that.
  static constexpr std::size_t kMaxMessageBytes = 96u << 20;
  // Bytes of commands that may wait for the writer by default.
  static constexpr std::size_t kMaxQueuedBytes = 2 * kMaxMessageBytes;
  struct Limits {
    std::chrono::milliseconds writeStall = std::chrono::seconds(30);
    std::size_t maxQueuedBytes = kMaxQueuedBytes;
  };
  // Takes ownership of both descriptors.
  DevToolsPipe(int commandFd, int replyFd, Limits limits);
  DevToolsPipe(int commandFd, int replyFd) : DevToolsPipe(commandFd, replyFd, Limits()) {}
  ~DevToolsPipe() override;
  DevToolsPipe(const DevToolsPipe&) = delete;
  DevToolsPipe& operator=(const DevToolsPipe&) = delete;

  void start(EventHandler onEvent, ClosedHandler onClosed = {}) override;
  std::uint64_t send(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                     const std::string& sessionId = {}, ReplyHandler onReply = {}) override;
  std::uint64_t sendText(const std::string& method, std::string params,
                         const std::string& sessionId = {}, ReplyHandler onReply = {}) override;
  Result call(const std::string& method, nlohmann::json params = nlohmann::json::object(),
              const std::string& sessionId = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) override;
  bool isOpen() const override;
  void closeCommands() override;
  void shutdown() override;

  bool isOnReaderThread() const;

 private:
  struct Outgoing {
    std::uint64_t id = 0;
    std::string bytes;  // the message and its NUL
  };
  enum class WriteOutcome { Written, Stalled, Broken, Closing };
  void readLoop();
  void writeLoop();
  WriteOutcome writeAll(const std::string& bytes);
  void dispatch(std::string&& text);
  void dropped(const std::string& head);
  // Fails the handlers of these commands (never sent, or lost with the connection).
  void failCommands(const std::deque<Outgoing>& commands, DevToolsError error);
  ReplyHandler takeHandler(std::uint64_t id);
  // Waits for the writer to end (unless called on it); any thread, more than one at a time.
  void joinWriter();
  void failAll();

  int commandFd_;  // the writer thread's alone once it runs
  int replyFd_;
  int wakeFd_ = -1;  // wakes the writer out of its wait for the pipe
  Limits limits_;
  std::thread reader_, writer_;
  // Read by any thread, while another may be joining the reader.
  std::atomic<std::thread::id> readerId_{};
  std::mutex joinMutex_;  // one thread joins the writer
  EventHandler onEvent_;
  ClosedHandler onClosed_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable queued_;
  std::map<std::uint64_t, ReplyHandler> pending_;
  std::deque<Outgoing> outbox_;
  std::size_t outboxBytes_ = 0;
  std::uint64_t nextId_ = 1;
  bool open_ = true;
  bool commandsClosed_ = false;
};
