#include "platform/foundation/NSHTTPCookieStorage.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/foundation/BoundedJSON.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/JSONBytes.h"
#include "platform/foundation/NSString.h"

namespace {

long long nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string trimCookiePart(std::string_view s) {
  auto begin = s.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  auto end = s.find_last_not_of(" \t");
  return std::string(s.substr(begin, end - begin + 1));
}

// A colon or bracket marks an IPv6 address, and digits and dots alone an IPv4 one. An empty host
// also counts as an address.
bool isAddress(const std::string& host) {
  return host.find(':') != std::string::npos || host.starts_with('[') ||
         std::all_of(host.begin(), host.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

bool domainMatches(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  return !isAddress(host) && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

// The last two labels of a name, the rough "site" that the main-document policy compares.
std::string siteOf(const std::string& host) {
  if (isAddress(host)) return host;
  auto last = host.rfind('.');
  if (last == std::string::npos || last == 0) return host;
  auto before = host.rfind('.', last - 1);
  return before == std::string::npos ? host : host.substr(before + 1);
}

std::string requestPath(const NSURL& url) {
  return url.path().empty() ? "/" : url.path();
}

// The folder of the request path, without its final slash: "/a/b" and "/a/" give "/a", while "/a"
// gives "/".
std::string defaultPath(const NSURL& url) {
  std::string path = requestPath(url);
  auto slash = path.rfind('/');
  if (!path.starts_with('/') || slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

// Cookie path "/docs" covers "/docs/x" but not "/docsearch". The index below is in range: a
// request path that starts with the cookie path and differs from it must be longer.
bool pathMatches(const std::string& requestPathText, const std::string& cookiePath) {
  if (requestPathText == cookiePath) return true;
  if (!requestPathText.starts_with(cookiePath)) return false;
  return cookiePath.ends_with('/') || requestPathText[cookiePath.size()] == '/';
}

// Dereferences expires, so it may be called only for a cookie that has an expiry.
nlohmann::json toJson(const NSHTTPCookieStorage::Cookie& c) {
  // A server may send any bytes in a cookie, and they must go back to it unchanged.
  return {{"name", ns::bytesToJSON(c.name)},
          {"value", ns::bytesToJSON(c.value)},
          {"domain", ns::bytesToJSON(c.domain)},
          {"hostOnly", c.hostOnly},
          {"path", ns::bytesToJSON(c.path)},
          {"expires", *c.expires},
          {"secure", c.secure},
          {"httpOnly", c.httpOnly}};
}

}  // namespace

NSHTTPCookieStorage::NSHTTPCookieStorage(std::filesystem::path file) : file_(std::move(file)) {}

Ref<NSHTTPCookieStorage> NSHTTPCookieStorage::sharedHTTPCookieStorage() {
  static const Ref<NSHTTPCookieStorage> shared =
      std::make_shared<NSHTTPCookieStorage>(ns::Environment::deviceFolder() / "cookies.json");
  return shared;
}

NSHTTPCookieAcceptPolicy NSHTTPCookieStorage::cookieAcceptPolicy() const {
  std::lock_guard lock(mutex_);
  return policy_;
}

void NSHTTPCookieStorage::setCookieAcceptPolicy(NSHTTPCookieAcceptPolicy policy) {
  std::lock_guard lock(mutex_);
  policy_ = policy;
}

std::optional<NSHTTPCookieStorage::Cookie> NSHTTPCookieStorage::parseSetCookie(
    const std::string& header, const NSURL& url, long long now) {
  std::string host = ns::lowercase(url.host());
  if (host.empty()) return std::nullopt;
  auto parts = ns::split(header, ";");
  auto equals = parts[0].find('=');
  if (equals == std::string::npos) return std::nullopt;
  Cookie cookie;
  cookie.name = trimCookiePart(std::string_view(parts[0]).substr(0, equals));
  cookie.value = trimCookiePart(std::string_view(parts[0]).substr(equals + 1));
  if (cookie.name.empty()) return std::nullopt;
  cookie.domain = host;
  cookie.path = defaultPath(url);
  std::optional<long long> maxAge;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string attribute = trimCookiePart(parts[i]);
    auto eq = attribute.find('=');
    std::string name = ns::lowercase(trimCookiePart(std::string_view(attribute).substr(0, eq)));
    std::string value =
        eq == std::string::npos ? "" : trimCookiePart(std::string_view(attribute).substr(eq + 1));
    if (name == "expires") {
      time_t when = curl_getdate(value.c_str(), nullptr);
      if (when != -1) cookie.expires = static_cast<long long>(when);
    } else if (name == "max-age") {
      if (!value.empty() && (std::isdigit(static_cast<unsigned char>(value[0])) || value[0] == '-'))
        maxAge = ns::leadingInteger(value);
    } else if (name == "domain" && !value.empty()) {
      std::string domain = ns::lowercase(value.starts_with('.') ? value.substr(1) : value);
      // A Domain that does not cover the host, or a bare top-level name, is refused outright.
      if (!domainMatches(host, domain)) return std::nullopt;
      if (domain != host && domain.find('.') == std::string::npos) return std::nullopt;
      cookie.domain = domain;
      cookie.hostOnly = false;
    } else if (name == "path") {
      cookie.path = value.starts_with('/') ? value : defaultPath(url);
    } else if (name == "secure") {
      cookie.secure = true;
    } else if (name == "httponly") {
      cookie.httpOnly = true;
    }
  }
  if (maxAge) {
    constexpr long long kEnd = std::numeric_limits<long long>::max();
    cookie.expires = *maxAge <= 0 ? now - 1 : *maxAge > kEnd - now ? kEnd : now + *maxAge;
  }
  return cookie;
}

void NSHTTPCookieStorage::setCookiesFromHeaders(const std::vector<std::string>& setCookieValues,
                                                const NSURL& url, const NSURL* mainDocumentURL) {
  if (setCookieValues.empty()) return;
  std::lock_guard lock(mutex_);
  if (policy_ == NSHTTPCookieAcceptPolicyNever) return;
  if (policy_ == NSHTTPCookieAcceptPolicyOnlyFromMainDocumentDomain && mainDocumentURL &&
      siteOf(ns::lowercase(url.host())) != siteOf(ns::lowercase(mainDocumentURL->host()))) {
    return;
  }
  loadLocked();
  long long now = nowSeconds();
  bool persistentChanged = false;
  for (const auto& header : setCookieValues) {
    auto cookie = parseSetCookie(header, url, now);
    if (!cookie) continue;
    // Name, domain, path and the host-only flag together identify a cookie, so a host-only cookie
    // and a domain cookie can exist side by side.
    auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
      return c.name == cookie->name && c.domain == cookie->domain && c.path == cookie->path &&
             c.hostOnly == cookie->hostOnly;
    });
    if (same != cookies_.end()) {
      // Removing a cookie that was on disk requires a save even if its replacement is a session
      // cookie or a deletion.
      persistentChanged |= same->expires.has_value();
      cookies_.erase(same);
    }
    // An expiry in the past is how a server deletes a cookie.
    if (cookie->expires && *cookie->expires <= now) continue;
    persistentChanged |= cookie->expires.has_value();
    cookies_.push_back(std::move(*cookie));
  }
  // Changes that touch session cookies alone leave the file as it is.
  if (persistentChanged) saveLocked();
}

bool NSHTTPCookieStorage::matchesLocked(const Cookie& cookie, const NSURL& url,
                                        long long now) const {
  std::string host = ns::lowercase(url.host());
  if (cookie.expires && *cookie.expires <= now) return false;
  // A host-only cookie needs the exact host; the others also go to subdomains.
  if (cookie.hostOnly ? host != cookie.domain : !domainMatches(host, cookie.domain)) return false;
  if (cookie.secure && ns::lowercase(url.scheme()) != "https") return false;
  return pathMatches(requestPath(url), cookie.path);
}

std::vector<NSHTTPCookieStorage::Cookie> NSHTTPCookieStorage::cookiesForURL(
    const NSURL& url) const {
  std::lock_guard lock(mutex_);
  loadLocked();
  long long now = nowSeconds();
  std::vector<Cookie> out;
  for (const auto& cookie : cookies_) {
    if (matchesLocked(cookie, url, now)) out.push_back(cookie);
  }
  // More specific paths first; equal paths keep the order in which they were set.
  std::stable_sort(out.begin(), out.end(),
                   [](const Cookie& a, const Cookie& b) { return a.path.size() > b.path.size(); });
  return out;
}

// Cookies a=1 and b=2 give "a=1; b=2", in the order cookiesForURL chose.
std::optional<std::string> NSHTTPCookieStorage::cookieHeaderForURL(const NSURL& url) const {
  auto matching = cookiesForURL(url);
  if (matching.empty()) return std::nullopt;
  std::string header;
  for (const auto& cookie : matching) {
    if (!header.empty()) header += "; ";
    header += cookie.name + "=" + cookie.value;
  }
  return header;
}

std::vector<NSHTTPCookieStorage::Cookie> NSHTTPCookieStorage::cookies() const {
  std::lock_guard lock(mutex_);
  loadLocked();
  return cookies_;
}

void NSHTTPCookieStorage::deleteAllCookies() {
  std::lock_guard lock(mutex_);
  // Counts as loaded without reading the file, so a later call does not bring stored cookies back
  // into memory.
  loaded_ = true;
  cookies_.clear();
  saveLocked();
}

// Const because lookups trigger it, hence the mutable members. The flag is set before reading, so
// a missing or malformed file is not tried again and the jar starts empty.
void NSHTTPCookieStorage::loadLocked() const {
  if (loaded_) return;
  loaded_ = true;
  if (file_.empty()) return;
  auto text = ns::readFile(file_);
  if (!text) return;
  auto list = ns::parseJSON(*text);
  if (!list.is_array()) return;
  long long now = nowSeconds();
  auto stored = [](const nlohmann::json& item, const char* key) -> std::optional<std::string> {
    auto it = item.find(key);
    return it == item.end() ? std::nullopt : ns::bytesFromJSON(*it);
  };
  for (const auto& item : list) {
    auto expires = ns::field<long long>(item, "expires");
    auto name = stored(item, "name");
    auto domain = stored(item, "domain");
    // An entry without a name, a domain or a future expiry is skipped; other absent fields get
    // defaults, with hostOnly falling back to the narrower true.
    if (!expires || !name || !domain || name->empty() || domain->empty() || *expires <= now) {
      continue;
    }
    Cookie cookie;
    cookie.name = std::move(*name);
    cookie.value = stored(item, "value").value_or("");
    cookie.domain = std::move(*domain);
    cookie.hostOnly = ns::field<bool>(item, "hostOnly").value_or(true);
    cookie.path = stored(item, "path").value_or("/");
    cookie.expires = *expires;
    cookie.secure = ns::field<bool>(item, "secure").value_or(false);
    cookie.httpOnly = ns::field<bool>(item, "httpOnly").value_or(false);
    cookies_.push_back(std::move(cookie));
  }
}

void NSHTTPCookieStorage::saveLocked() const {
  if (file_.empty()) return;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& cookie : cookies_) {
    // Session cookies stay in memory only, which also keeps toJson from dereferencing an empty
    // expiry.
    if (cookie.expires) list.push_back(toJson(cookie));
  }
  ns::writeFileAtomically(file_, list.dump(1));
}
