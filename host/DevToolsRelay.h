#pragma once
// A DevTools front-end's view of the app's page, with no debugging port open: the front-end's
// commands go to the page's session only, and their replies and the page session's events come
// back to it. The transport (a WebSocket, a test) is the caller's.
//
// The front-end speaks as if attached to the page itself: a command with a sessionId, or one of
// the browser's or the targets' domains, is refused with a protocol error. What would break the
// host (its request hook, its bridge binding, its phone screen, the page's session) is refused or
// answered without reaching the browser; see kRefused and kNeutralised. The front-end's ids are
// its own: its commands go out under the connection's ids and their replies come back under the
// front-end's, so they never meet the host's.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/ChromiumBrowser.h"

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
  // Stops forwarding: replies still due are dropped.
  ~DevToolsRelay();
  DevToolsRelay(const DevToolsRelay&) = delete;
  DevToolsRelay& operator=(const DevToolsRelay&) = delete;

  // One message of the front-end; from any thread.
  void fromFrontEnd(const std::string& message);

 private:
  struct Output;
  std::shared_ptr<ChromiumBrowser> browser_;
  std::shared_ptr<Output> output_;
  std::uint64_t observer_ = 0;
};
