#pragma once
// A panel's WebSocket as the end-to-end tests see it: connects with the headers a test chooses,
// keeps every message it receives (JSON, or {"unparsed": text}) for waitFor(), and tells the
// HTTP status of a refused handshake.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/Deadlines.h"

class PanelClient {
 public:
  using Predicate = std::function<bool(const nlohmann::json&)>;
  struct Handshake {
    std::string host;                   // empty: 127.0.0.1:PORT
    std::optional<std::string> origin;  // none: no Origin header
  };
  struct Connected {
    std::unique_ptr<PanelClient> client;  // null when refused
    int status = 0;                       // the refusal's HTTP status (0: no answer at all)
  };
  static Connected connect(unsigned short port, const std::string& target, const Handshake& how);
  ~PanelClient();
  PanelClient(const PanelClient&) = delete;
  PanelClient& operator=(const PanelClient&) = delete;

  bool send(const std::string& text);
  std::optional<nlohmann::json> waitFor(const Predicate& predicate,
                                        std::chrono::milliseconds timeout = kLoadedMachineWait,
                                        std::size_t from = 0);
  // The event named so, at or after index `from`.
  std::optional<nlohmann::json> waitForEvent(const std::string& event,
                                             std::chrono::milliseconds timeout = kLoadedMachineWait,
                                             std::size_t from = 0);
  std::vector<nlohmann::json> messages() const;
  std::size_t count() const;
  // Whether the server closed the connection (within the timeout).
  bool waitClosed(std::chrono::milliseconds timeout);
  // The WebSocket close the server sent, once the connection has ended with one.
  struct Close {
    int code = 0;
    std::string reason;
  };
  std::optional<Close> closedWith() const;
  void close();

 private:
  struct Socket;
  explicit PanelClient(std::unique_ptr<Socket> socket);
  void readLoop();

  std::unique_ptr<Socket> socket_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> messages_;
  bool ended_ = false;
  std::optional<Close> close_;
  std::size_t frames_ = 0;
  std::thread reader_;
};
