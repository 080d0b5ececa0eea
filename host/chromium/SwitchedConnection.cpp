#include "host/chromium/SwitchedConnection.h"

#include <utility>

SwitchedConnection::SwitchedConnection(std::unique_ptr<DevToolsConnection> first)
    : current_(std::move(first)) {}

std::shared_ptr<DevToolsConnection> SwitchedConnection::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void SwitchedConnection::start(EventHandler onEvent, ClosedHandler onClosed) {
  onEvent_ = std::move(onEvent);
  onClosed_ = std::move(onClosed);
  current()->start(onEvent_, onClosed_);
}

std::uint64_t SwitchedConnection::send(const std::string& method, nlohmann::json params,
                                       const std::string& sessionId, ReplyHandler onReply) {
  return current()->send(method, std::move(params), sessionId, std::move(onReply));
}

std::uint64_t SwitchedConnection::sendText(const std::string& method, std::string params,
                                           const std::string& sessionId, ReplyHandler onReply) {
  return current()->sendText(method, std::move(params), sessionId, std::move(onReply));
}

DevToolsConnection::Result SwitchedConnection::call(const std::string& method,
                                                    nlohmann::json params,
                                                    const std::string& sessionId,
                                                    std::chrono::milliseconds timeout) {
  return current()->call(method, std::move(params), sessionId, timeout);
}

bool SwitchedConnection::isOpen() const {
  return current()->isOpen();
}

void SwitchedConnection::closeCommands() {
  current()->closeCommands();
}

void SwitchedConnection::shutdown() {
  current()->shutdown();
}

void SwitchedConnection::replace(std::unique_ptr<DevToolsConnection> next) {
  // Once the old reader has ended, no event of the old browser can reach the handlers after the
  // new browser's first; a sender that still holds the old connection gets Closed from it.
  shutdown();
  std::shared_ptr<DevToolsConnection> started(std::move(next));
  {
    std::lock_guard lock(mutex_);
    current_ = started;
  }
  started->start(onEvent_, onClosed_);
}
