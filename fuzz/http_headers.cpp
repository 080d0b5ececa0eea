// The response header reader and the cookie jar on any header block a server can send: fields
// come out lower-cased and trimmed, the Content-Type splits, and the cookies the block sets are
// sent back and survive the jar's file byte for byte, whatever bytes they hold.
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/HttpResponseHeaders.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSURL.h"

namespace {

bool sameCookie(const NSHTTPCookieStorage::Cookie& a, const NSHTTPCookieStorage::Cookie& b) {
  return a.name == b.name && a.value == b.value && a.domain == b.domain &&
         a.hostOnly == b.hostOnly && a.path == b.path && a.expires == b.expires &&
         a.secure == b.secure && a.httpOnly == b.httpOnly;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietLog();
  if (size < 1) return 0;
  // The first byte picks the URL that answered.
  static const char* const urls[] = {"http://www.example.test/a/b.png", "https://example.test/",
                                     "http://127.0.0.1:8080/img/x",
                                     "https://a.b.c.example.test/p/"};
  auto url = NSURL::URLWithString(urls[data[0] % std::size(urls)]);
  HttpResponseHeaders headers;
  for (auto line : fuzz::pieces(fuzz::bytes(data + 1, size - 1), '\n')) headers.takeLine(line);

  for (const auto& [name, value] : headers.fields()) {
    fuzz::require(ns::lowercase(name) == name, "a field name is not lower-cased");
    for (const std::string* text : {&name, &value}) {
      fuzz::require(text->empty() || (text->front() != ' ' && text->back() != ' ' &&
                                      text->front() != '\r' && text->back() != '\r'),
                    "a field is not trimmed");
    }
  }
  auto all = headers.combined();
  auto [mime, charset] = HttpResponseHeaders::splitContentType(
      all.contains("content-type") ? all["content-type"] : "");
  fuzz::require(!mime || (!mime->empty() && ns::lowercase(*mime) == *mime), "a bad MIME type");

  static const auto jarFile = fuzz::scratchFolder("cookies") / "cookies.json";
  std::filesystem::remove(jarFile);
  auto jar = std::make_shared<NSHTTPCookieStorage>(jarFile);
  jar->setCookiesFromHeaders(headers.values("set-cookie"), *url, nullptr);
  auto kept = jar->cookies();
  if (auto sent = jar->cookieHeaderForURL(*url)) {
    for (const auto& cookie : jar->cookiesForURL(*url))
      fuzz::require(sent->find(cookie.name + "=" + cookie.value) != std::string::npos,
                    "a cookie for the URL is not sent to it");
  }
  // A new jar on the same file holds the persistent cookies as they were set (those about to
  // expire aside: the second jar reads a moment later).
  const long long later = static_cast<long long>(std::time(nullptr)) + 60;
  auto lasting = [later](std::vector<NSHTTPCookieStorage::Cookie> cookies) {
    std::erase_if(cookies, [later](const auto& c) { return !c.expires || *c.expires <= later; });
    return cookies;
  };
  auto stored = lasting(kept);
  auto reread = lasting(NSHTTPCookieStorage(jarFile).cookies());
  fuzz::require(stored.size() == reread.size(), "the file does not hold the cookies that were set");
  for (std::size_t i = 0; i < stored.size(); ++i)
    fuzz::require(sameCookie(stored[i], reread[i]),
                  "a stored cookie does not read back as it was set");
  return 0;
}
