/*
 * Decides which URLs belong to the app's host and which origins may call native code. Page URLs
 * and configured entries are both written out by originText, in lower case and without a default
 * port, so mayCallBridge can compare plain strings. One reader of the setting stops at the first
 * bad entry with a reason, while the other skips bad entries and keeps the rest. Nothing is
 * cached: the bundle's setting is parsed again on each check that is not handed a list.
 */
#include "platform/foundation/AppOrigin.h"

#include <idn2.h>

#include <algorithm>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSString.h"

namespace {

// Callers have already narrowed the scheme to http or https in lower case, so whatever is not
// https is http.
int defaultPort(const std::string& scheme) {
  return scheme == "https" ? 443 : 80;
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 as an address, not a name that begins the same way.
  return host.rfind("127.", 0) == 0 && std::all_of(host.begin(), host.end(), [](char c) {
           return c == '.' || (c >= '0' && c <= '9');
         });
}

// Hosts as the browser writes them after its own conversion: letters, digits, '-', '.', or an
// IPv6 literal in brackets.
bool isPlainHost(const std::string& host) {
  // Must come first: front() and back() are undefined on an empty string.
  if (host.empty()) return false;
  if (host.front() == '[') return host.back() == ']';
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

std::string originText(const std::string& scheme, const std::string& host,
                       std::optional<int> port) {
  std::string origin = scheme + "://" + host;
  // Appended, not `":" + std::to_string(...)`: g++ 12 takes that sum's insert for an overlapping
  // copy (-Wrestrict) once optimised. The same holds wherever a literal meets a new string.
  if (port && *port != defaultPort(scheme)) origin.append(":").append(std::to_string(*port));
  return origin;
}

}  // namespace

bool AppOrigin::isAppHost(const NSURL& url) {
  return ns::lowercase(url.scheme()) == "http" && ns::lowercase(url.host()) == "app.localhost";
}

bool AppOrigin::isServable(const NSURL& url) {
  return isAppHost(url) && !url.hasUserInfo() && (!url.port() || *url.port() == 80);
}

std::string AppOrigin::originOf(const NSURL& url) {
  const std::string scheme = ns::lowercase(url.scheme());
  // The empty answer works as a refusal, because mayCallBridge turns down an empty origin.
  if ((scheme != "http" && scheme != "https") || url.hasUserInfo()) return {};
  const std::string host = ns::lowercase(url.host());
  // No punycode conversion happens here: a host that still holds bytes beyond ASCII gets no
  // origin.
  if (!isPlainHost(host)) return {};
  return originText(scheme, host, url.port());
}

Result<std::string> AppOrigin::parseBridgeOrigin(const std::string& entry) {
  auto refuse = [&](const std::string& why) {
    return Result<std::string>::failure(std::string(kBridgeOriginsKey) + " entry \"" +
                                        ns::abbreviated(entry, 200) + "\" is refused: " + why);
  };
  auto url = entry.find("://") == std::string::npos ? nullptr : NSURL::URLWithString(entry);
  if (!url || url->host().empty()) return refuse("not an origin (scheme://host[:port])");
  const std::string scheme = ns::lowercase(url->scheme());
  // The raw entry is searched as well, so an '@' anywhere refuses it, whatever the parser made of
  // it.
  if (url->hasUserInfo() || entry.find('@') != std::string::npos)
    return refuse("an origin has no user name");
  if ((!url->path().empty() && url->path() != "/") || !url->query().empty() ||
      !url->fragment().empty() || entry.find_first_of("?#") != std::string::npos)
    return refuse("an origin has no path, query or fragment");
  // The host as the browser compares it: a name with letters beyond ASCII in its punycode form,
  // so that a look-alike never equals the name it imitates.
  std::string host = url->host();
  // The cast matters where char is signed: such bytes are negative there and would never compare
  // as 0x80 or more.
  if (std::any_of(host.begin(), host.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    char* ascii = nullptr;
    // The library allocates the result, so it is copied into host before being freed. A failed
    // conversion leaves host empty, which the check below turns into a refusal.
    int rc = idn2_to_ascii_8z(host.c_str(), &ascii, IDN2_NONTRANSITIONAL);
    host = rc == IDN2_OK && ascii ? std::string(ascii) : std::string();
    idn2_free(ascii);
    if (host.empty()) return refuse("its host is not a valid international name");
  }
  host = ns::lowercase(host);
  if (!isPlainHost(host)) return refuse("its host is not a host name");
  if (scheme != "https" && !(scheme == "http" && isLoopbackHost(host)))
    return refuse("only https (plain http only for loopback addresses)");
  return Result<std::string>::success(originText(scheme, host, url->port()));
}

Result<AppOrigin::Origins> AppOrigin::bridgeOriginsFrom(const nlohmann::json& setting) {
  std::vector<std::string> entries;
  if (setting.is_string()) {
    entries = ns::splitOnBlanks(setting.get<std::string>());
  } else if (setting.is_array()) {
    for (const auto& entry : setting) {
      if (!entry.is_string())
        return Result<Origins>::failure(std::string(kBridgeOriginsKey) +
                                        " holds an entry that is not a text");
      entries.push_back(entry.get<std::string>());
    }
  } else if (!setting.is_null()) {
    // A null setting skips this branch and leaves the entries empty, so it succeeds with an empty
    // list.
    return Result<Origins>::failure(std::string(kBridgeOriginsKey) + " is not an array of origins");
  }
  Origins origins;
  for (const auto& entry : entries) {
    auto origin = parseBridgeOrigin(entry);
    if (!origin) return Result<Origins>::failure(origin.error());
    origins.push_back(origin.take());
  }
  return Result<Origins>::success(std::move(origins));
}

AppOrigin::Origins AppOrigin::bridgeOrigins() {
  auto bundle = NSBundle::mainBundle();
  if (!bundle) return {};
  Origins origins;
  nlohmann::json setting = bundle->settingForKey(kBridgeOriginsKey);
  // One text becomes an array of texts, so the loop below handles both forms.
  if (setting.is_string()) setting = ns::splitOnBlanks(setting.get<std::string>());
  if (!setting.is_array()) return origins;
  // A skipped entry can only shorten the list; it never lets another origin in.
  for (const auto& entry : setting)
    if (entry.is_string())
      if (auto origin = parseBridgeOrigin(entry.get<std::string>())) origins.push_back(*origin);
  return origins;
}

bool AppOrigin::mayCallBridge(std::string_view origin, const Origins& allowed) {
  if (origin.empty()) return false;
  return origin == kOrigin || std::find(allowed.begin(), allowed.end(), origin) != allowed.end();
}

bool AppOrigin::mayCallBridge(std::string_view origin) {
  return mayCallBridge(origin, bridgeOrigins());
}
