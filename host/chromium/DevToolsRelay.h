#pragma once
// A DevTools front-end's view of the app's page, with no debugging port open: the front-end's
// commands go to a session of its own on the app's page (never another target, never the
// browser), and their replies and that session's events come back to it. The transport (a
// WebSocket, a test) is the caller's.
//
// The front-end speaks as if attached to the page itself: a command with a sessionId, or one of
// the browser's or the targets' domains, is refused with a protocol error. Its own session keeps
// its enabling and disabling apart from the host's; what acts on the whole page and would break
// the host (its request hook, its bridge binding, its phone screen, closing the page, the panel's
// screencast) or reach beyond the page (downloads to any folder, certificate checks) is refused,
// or answered as done without reaching the browser; the lists are in DevToolsRelay.cpp.
// Commands that come before the session is there wait for it, in order.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/chromium/ChromiumBrowser.h"

class DevToolsRelay {
 public:
  // Larger messages from the front-end are refused (an error reply, nothing sent).
  static constexpr std::size_t kMaxMessageBytes = 16u << 20;

  // `toFrontEnd` gets one protocol message at a time (JSON text), from the connection's reader
  // thread or from the thread that called fromFrontEnd; never two at once, and never after the
  // destructor has returned. It must not destroy the relay, and should not block: the page's
  // events wait for it (a transport queues what it cannot send at once, or drops the link).
  DevToolsRelay(std::shared_ptr<ChromiumBrowser> browser,
                std::function<void(std::string)> toFrontEnd);
  // Stops forwarding and lets the session go: replies still due are dropped.
  ~DevToolsRelay();
  DevToolsRelay(const DevToolsRelay&) = delete;
  DevToolsRelay& operator=(const DevToolsRelay&) = delete;

  // One message of the front-end; from any thread.
  void fromFrontEnd(const std::string& message);

 private:
  struct Output;
  struct Session;
  // What carries the browser's answer back to the front-end under its own id.
  static DevToolsConnection::ReplyHandler replyTo(std::shared_ptr<Output> output,
                                                  nlohmann::json frontEndId);
  std::shared_ptr<ChromiumBrowser> browser_;
  std::shared_ptr<Output> output_;
  std::shared_ptr<Session> session_;
};
