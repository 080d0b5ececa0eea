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
//
// The session ends with the browser it was on (end()): the front end hears Inspector.detached,
// as from the browser's own end of a session, and the transport hears `ended` to close its link;
// a front end that wants the new browser attaches again, through a new relay.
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
  // `ended` (optional) is called the same way, once, after the last message of an ended session.
  DevToolsRelay(std::shared_ptr<ChromiumBrowser> browser,
                std::function<void(std::string)> toFrontEnd,
                std::function<void(std::string reason)> ended = {});
  // Stops forwarding and lets the session go: replies still due are dropped.
  ~DevToolsRelay();
  DevToolsRelay(const DevToolsRelay&) = delete;
  DevToolsRelay& operator=(const DevToolsRelay&) = delete;

  // One message of the front-end; from any thread.
  void fromFrontEnd(const std::string& message);
  // The browser the session was on has gone: tells the front end and the transport why, once;
  // what the front end sends later is answered with the reason. Any thread.
  void end(const std::string& reason);
  // Nothing more reaches the front end or the transport; waits for what is being sent.
  void silence();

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
