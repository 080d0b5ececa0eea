#pragma once
// The app's own origin, http://app.localhost, decided in one place and always on a parsed URL:
// the request hook, the URL loading and the bridge all ask here, so that a URL spelled another
// way (a user name, a port, other case) cannot be the app's for one of them and not for another.
#include <string_view>

#include "platform/foundation/NSURL.h"

class AppOrigin {
 public:
  static constexpr const char* kOrigin = "http://app.localhost";

  // Any URL of the app's host (http, app.localhost, whatever its port or user-info): such a
  // request never goes to the network.
  static bool isAppHost(const NSURL& url);
  // The URLs that the web content folder answers: the app's host with no user-info and its
  // own port. Other URLs of the app's host are refused.
  static bool isServable(const NSURL& url);
  // Whether a script context of this exact origin may call native code.
  static bool mayCallBridge(std::string_view origin);
};
