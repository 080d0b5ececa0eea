#pragma once
// The cookie jar that the URL loading reads (the Cookie header it sends) and fills (the
// Set-Cookie headers it receives), under an accept policy. Cookies with an expiry date outlive
// the process in a JSON file (the shared jar's is <device folder>/cookies.json); session cookies
// do not. Safe from any thread.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSURL.h"

enum NSHTTPCookieAcceptPolicy {
  NSHTTPCookieAcceptPolicyAlways = 0,
  NSHTTPCookieAcceptPolicyNever = 1,
  NSHTTPCookieAcceptPolicyOnlyFromMainDocumentDomain = 2,
};

class NSHTTPCookieStorage : public NSObject {
 public:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;    // lower case, without a leading dot
    bool hostOnly = true;  // no Domain attribute: sent to that exact host only
    std::string path = "/";
    std::optional<long long> expires;  // seconds since 1970; none for a session cookie
    bool secure = false;
    bool httpOnly = false;
  };

  // A jar kept in the given file (empty path: nothing is persisted).
  explicit NSHTTPCookieStorage(std::filesystem::path file);
  // Created on first use, persisted in the device folder as it is at that moment.
  static Ref<NSHTTPCookieStorage> sharedHTTPCookieStorage();

  NSHTTPCookieAcceptPolicy cookieAcceptPolicy() const;
  void setCookieAcceptPolicy(NSHTTPCookieAcceptPolicy policy);

  // Takes the Set-Cookie header values of a response for url, as the policy allows.
  // mainDocumentURL is the page the request was made for (none: url is that page).
  void setCookiesFromHeaders(const std::vector<std::string>& setCookieValues, const NSURL& url,
                             const NSURL* mainDocumentURL);
  // The Cookie header value for a request to url; none when no cookie applies.
  std::optional<std::string> cookieHeaderForURL(const NSURL& url) const;
  std::vector<Cookie> cookiesForURL(const NSURL& url) const;
  std::vector<Cookie> cookies() const;
  void deleteAllCookies();

  // Parses one Set-Cookie value as received from url; none when it is malformed or its Domain
  // does not cover url's host. Exposed for tests and for callers that carry their own headers.
  static std::optional<Cookie> parseSetCookie(const std::string& header, const NSURL& url,
                                              long long now);

 private:
  void loadLocked() const;
  void saveLocked() const;
  bool matchesLocked(const Cookie& cookie, const NSURL& url, long long now) const;

  mutable std::mutex mutex_;
  std::filesystem::path file_;
  mutable bool loaded_ = false;
  NSHTTPCookieAcceptPolicy policy_ = NSHTTPCookieAcceptPolicyAlways;
  mutable std::vector<Cookie> cookies_;  // filled from the file on first use
};
