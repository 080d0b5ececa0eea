#pragma once
// What a refused call of the bridge was, as its log line says it: the kind of caller (a frame
// inside the app's page, a popup, a worker, a page of an origin the bundle does not list, ...),
// the caller's origin, and for a frame the page it is inside. The origin and the page come from
// the browser's report of what the page loaded: the line bounds them and keeps them plain text.
#include <string>

struct BridgeRefusal {
  enum class Kind {
    Frame,           // a frame inside the app's page (in its renderer or out of it)
    Popup,           // another page: a window the page opened
    Worker,          // a dedicated, shared or service worker
    OtherTarget,     // any other target the browser hands over (`targetType` names it)
    IsolatedWorld,   // the app's top frame, in a world that is not the page's own scripts'
    UnlistedOrigin,  // the app's top frame, on an origin the bundle does not list
    UnknownContext,  // an execution context the browser never announced, or one gone
  };
  // At most this much of the origin, the page and the target's type each, in bytes.
  static constexpr std::size_t kMaxShown = 200;

  Kind kind = Kind::UnknownContext;
  std::string origin;      // the caller's; empty or "null": an opaque one
  std::string page;        // Frame: the address of the page it is inside; empty when not known
  std::string targetType;  // OtherTarget: the browser's name for its type

  // The kind of target a session's type is (Chromium's names: "iframe", "page", "worker", ...).
  static Kind ofTargetType(const std::string& type);
  // One line, starting "bridge call refused from ".
  std::string line() const;
};
