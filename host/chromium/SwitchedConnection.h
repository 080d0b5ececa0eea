#pragma once
// The debugging connection of whichever browser process runs now. The browser logic and the
// request interceptor keep one connection for the host's whole run; when the browser is started
// again, the connection to the new process takes the place of the old one behind it, with the
// same handlers. What is sent while no browser is connected fails as Closed.
#include <memory>
#include <mutex>

#include "host/chromium/DevToolsConnection.h"

class SwitchedConnection : public DevToolsConnection {
 public:
  explicit SwitchedConnection(std::unique_ptr<DevToolsConnection> first);

  void start(EventHandler onEvent, ClosedHandler onClosed) override;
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

  // Shuts the current connection down, then carries on over `next`, started with the handlers
  // that start() was given. Never on a reader thread.
  void replace(std::unique_ptr<DevToolsConnection> next);

 private:
  // A copy: a sender keeps the connection it started with while another thread replaces it.
  std::shared_ptr<DevToolsConnection> current() const;

  mutable std::mutex mutex_;  // guards current_
  std::shared_ptr<DevToolsConnection> current_;
  // Set once by start(), before anything is sent.
  EventHandler onEvent_;
  ClosedHandler onClosed_;
};
