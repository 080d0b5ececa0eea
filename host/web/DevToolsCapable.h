#pragma once
// An engine that speaks the DevTools protocol lets a front end (the panel's devtools endpoint)
// talk to a session of its own on the app's page. Asked for with WebEngine::devTools(), which
// answers null on an engine without it.
#include <functional>
#include <memory>
#include <string>

class DevToolsCapable {
 public:
  virtual ~DevToolsCapable() = default;
  // One front end's session on the page; it ends when this goes.
  class FrontEnd {
   public:
    virtual ~FrontEnd() = default;
    // One protocol message of the front end (JSON text); any thread.
    virtual void fromFrontEnd(const std::string& message) = 0;
  };
  // `toFrontEnd` gets the session's replies and events one at a time, from the engine's thread
  // or from the caller's; never after the front end has gone. The session ends with the engine
  // it is on (a restarted engine is a new one): `ended` then gets the reason, once, after the
  // session's last message, the same way; the transport lets the front end go, and a new front
  // end reaches the engine that is up.
  virtual std::unique_ptr<FrontEnd> openFrontEnd(
      std::function<void(std::string message)> toFrontEnd,
      std::function<void(std::string reason)> ended) = 0;
};
