#include "platform/foundation/NSURL.h"

#include <curl/curl.h>

#include <filesystem>
#include <memory>

namespace {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

std::string part(CURLU* handle, CURLUPart which) {
  char* value = nullptr;
  if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || !value) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

}  // namespace

Ref<NSURL> NSURL::URLWithString(const std::string& text) {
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
      part(handle.get(), CURLUPART_FRAGMENT));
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
