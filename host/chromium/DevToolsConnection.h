#pragma once
// What the browser logic needs of a debugging connection: commands out, replies and events
// back. DevToolsPipe is the real one; tests put a scripted one in its place, so the protocol
// logic above runs without a browser.
//
// Replies and events are handed over on the connection's own thread (the reader); a handler
// there never waits for another reply.
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

// Why a command got no result.
enum class DevToolsError {
  None,
  Protocol,      // the browser answered with an error; the message is its text
  Closed,        // the connection ended before the answer
  Timeout,       // call() waited its whole bound
  TooLarge,      // the command, or its reply, was larger than a message may be
  Stalled,       // the browser has not read what waits for it; the command was not sent
  ReaderThread,  // call() on the reader thread, which would wait for itself
};

class DevToolsConnection {
 public:
  struct Result {
    bool ok = false;
    nlohmann::json result;  // the reply's "result" when ok
    DevToolsError error = DevToolsError::None;
    std::string message;  // the browser's error text, or what `error` means

    static Result failure(DevToolsError error, std::string message = {});
  };
  // Takes the result by value: a handler that keeps it (a screenshot, a page's value) moves it.
  using ReplyHandler = std::function<void(Result)>;
  using EventHandler = std::function<void(const std::string& method, const nlohmann::json& params,
                                          const std::string& sessionId)>;
  using ClosedHandler = std::function<void()>;

  virtual ~DevToolsConnection() = default;

  // Handlers are set once, before anything is sent.
  virtual void start(EventHandler onEvent, ClosedHandler onClosed) = 0;
  // Sends a command without waiting for the browser; onReply (optional) runs once with its
  // answer, on the reader thread, or with why there is none (Closed when the connection ends
  // first), on whichever thread finds that out. Safe from any thread.
  virtual std::uint64_t send(const std::string& method,
                             nlohmann::json params = nlohmann::json::object(),
                             const std::string& sessionId = {}, ReplyHandler onReply = {}) = 0;
  // The same with the params already written as the text of a JSON object, for a command too
  // large to go through a tree cheaply (a fulfilled request's body); the connection puts its
  // envelope around the text as it is. Connections that keep their commands as trees read the
  // text back into one, which this default does.
  virtual std::uint64_t sendText(const std::string& method, std::string params,
                                 const std::string& sessionId = {}, ReplyHandler onReply = {}) {
    return send(method, nlohmann::json::parse(params), sessionId, std::move(onReply));
  }
  // Sends and waits at most `timeout` for the reply. Never on the reader thread.
  virtual Result call(const std::string& method, nlohmann::json params = nlohmann::json::object(),
                      const std::string& sessionId = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) = 0;
  virtual bool isOpen() const = 0;
  // Closes the command side: the browser takes that as the end of the connection and exits.
  virtual void closeCommands() = 0;
  // Closes the connection for good and waits until none of its handlers runs any more, so that
  // what they touch can be set afresh for another connection. Never on the reader thread.
  virtual void shutdown() { closeCommands(); }
};

inline DevToolsConnection::Result DevToolsConnection::Result::failure(DevToolsError error,
                                                                      std::string message) {
  if (message.empty()) {
    switch (error) {
      case DevToolsError::Closed:
        message = "closed";
        break;
      case DevToolsError::Timeout:
        message = "timeout";
        break;
      case DevToolsError::TooLarge:
        message = "too large";
        break;
      case DevToolsError::Stalled:
        message = "the browser does not read";
        break;
      case DevToolsError::ReaderThread:
        message = "called on the reader thread";
        break;
      case DevToolsError::None:
      case DevToolsError::Protocol:
        message = "error";
        break;
    }
  }
  return {false, nullptr, error, std::move(message)};
}
