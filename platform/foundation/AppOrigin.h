#pragma once
// The app's own origin, http://app.localhost, decided in one place and always on a parsed URL:
// the request hook, the URL loading and the bridge all ask here, so that a URL spelled another
// way (a user name, a port, other case) cannot be the app's for one of them and not for another.
// The bundle may name more origins whose pages call native code (the maker's own web site): the
// "BridgeOrigins" setting, exact origins written as a browser writes them.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/NSURL.h"
#include "platform/foundation/Result.h"

class AppOrigin {
 public:
  static constexpr const char* kOrigin = "http://app.localhost";
  static constexpr const char* kBridgeOriginsKey = "BridgeOrigins";
  using Origins = std::vector<std::string>;

  // Any URL of the app's host (http, app.localhost, whatever its port or user-info): such a
  // request never goes to the network.
  static bool isAppHost(const NSURL& url);
  // The URLs that the web content folder answers: the app's host with no user-info and its
  // own port. Other URLs of the app's host are refused.
  static bool isServable(const NSURL& url);

  // The origin of a page at this URL as the browser writes it (scheme://host[:port], the port
  // left out when it is the scheme's own); empty for a URL that has none that may be trusted
  // (about:, data:, file:, a user name in it).
  static std::string originOf(const NSURL& url);
  // One entry of the setting, in the browser's form (lower case, host in punycode, no default
  // port); else the one-line reason it is refused. https only; plain http for loopback hosts.
  static Result<std::string> parseBridgeOrigin(const std::string& entry);
  // The whole setting: an array of entries, or one text of entries separated by blanks (the
  // environment's form); null is none. The first bad entry refuses the setting, named.
  static Result<Origins> bridgeOriginsFrom(const nlohmann::json& setting);
  // The main bundle's list (bad entries left out: the host refuses to start with one).
  static Origins bridgeOrigins();

  // Whether a script context of this exact origin may call native code: the app's own, or one
  // of `allowed`.
  static bool mayCallBridge(std::string_view origin, const Origins& allowed);
  // The same against the main bundle's list.
  static bool mayCallBridge(std::string_view origin);
};
