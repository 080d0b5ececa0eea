#pragma once
#include <optional>
#include <string>

#include "platform/foundation/NSObject.h"

// An absolute URL, parsed and normalised by libcurl's URL API.
class NSURL : public NSObject {
 public:
  // None when the text is not a URL (no scheme, bad characters, bad port...).
  static Ref<NSURL> URLWithString(const std::string& text);
  static Ref<NSURL> fileURLWithPath(const std::string& path);

  // The URL's full text, as given when it parsed (not re-encoded).
  const std::string& absoluteString() const { return text_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& host() const { return host_; }
  std::optional<int> port() const { return port_; }
  const std::string& path() const { return path_; }
  const std::string& query() const { return query_; }
  const std::string& fragment() const { return fragment_; }
  // Whether the authority names a user (or password), as in http://user@host/.
  bool hasUserInfo() const { return hasUserInfo_; }
  bool isFileURL() const { return scheme_ == "file"; }
  std::string description() const override { return text_; }

  NSURL(std::string text, std::string scheme, std::string host, std::optional<int> port,
        std::string path, std::string query, std::string fragment, bool hasUserInfo = false)
      : text_(std::move(text)),
        scheme_(std::move(scheme)),
        host_(std::move(host)),
        port_(port),
        path_(std::move(path)),
        query_(std::move(query)),
        fragment_(std::move(fragment)),
        hasUserInfo_(hasUserInfo) {}

 private:
  std::string text_, scheme_, host_;
  std::optional<int> port_;
  std::string path_, query_, fragment_;
  bool hasUserInfo_ = false;
};
