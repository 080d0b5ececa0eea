#include "platform/foundation/NSURL.h"

#include <curl/curl.h>

#include <cctype>
#include <filesystem>
#include <memory>

namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

bool hasPart(CURLU* handle, CURLUPart which) {
  char* value = nullptr;
  bool present = curl_url_get(handle, which, &value, 0) == CURLUE_OK;
  curl_free(value);
  return present;
}

std::string part(CURLU* handle, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || !value) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

// The scheme of an absolute URL ("about" of "about:blank"); empty when the text has none.
std::string schemeOf(const std::string& text) {
  std::size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
  }
  return text.substr(0, colon);
}

// about:, data:, mailto:, tel:, javascript: have no authority for libcurl to parse; they are
// URLs all the same, kept whole, with everything after the scheme as their path.
Ref<NSURL> opaqueURL(const std::string& text, const std::string& scheme) {
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return nullptr;
  std::string rest = text.substr(scheme.size() + 1);
  std::string fragment;
  if (auto hash = rest.find('#'); hash != std::string::npos) {
    fragment = rest.substr(hash + 1);
    rest.resize(hash);
  }
  std::string lowered;
  for (char c : scheme) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::make_shared<NSURL>(text, lowered, "", std::nullopt, rest, "", fragment);
}

}  // namespace

Ref<NSURL> NSURL::URLWithString(const std::string& text) {
  std::string scheme = schemeOf(text);
  if (!scheme.empty() && text.compare(scheme.size() + 1, 2, "//") != 0)
    return opaqueURL(text, scheme);
  UrlHandle handle(curl_url());
  if (!handle) return nullptr;
  // PATH_AS_IS keeps "." and ".." segments, so whoever serves the path sees what was asked for
  // and can refuse it, instead of a silently tidied path.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK) {
    return nullptr;
  }
  std::optional<int> port;
  if (std::string p = part(handle.get(), CURLUPART_PORT); !p.empty()) port = std::stoi(p);
  return std::make_shared<NSURL>(
      text, part(handle.get(), CURLUPART_SCHEME), part(handle.get(), CURLUPART_HOST), port,
      part(handle.get(), CURLUPART_PATH), part(handle.get(), CURLUPART_QUERY),
      part(handle.get(), CURLUPART_FRAGMENT),
      hasPart(handle.get(), CURLUPART_USER) || hasPart(handle.get(), CURLUPART_PASSWORD));
}

Ref<NSURL> NSURL::fileURLWithPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path.empty() ? "." : path, ec);
  if (ec) return nullptr;
  std::string text = absolute.string();
  if (text.back() != '/' && std::filesystem::is_directory(absolute, ec)) text += '/';
  UrlHandle handle(curl_url());
  if (!handle) return nullptr;
  if (curl_url_set(handle.get(), CURLUPART_SCHEME, "file", 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_PATH, text.c_str(), CURLU_URLENCODE) != CURLUE_OK) {
    return nullptr;
  }
  std::string url = part(handle.get(), CURLUPART_URL);
  if (url.empty()) return nullptr;
  return URLWithString(url);
}
