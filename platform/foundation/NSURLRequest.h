#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSURL.h"
#include "platform/foundation/ResponseBodyOffer.h"

// A request: URL, method, header fields, body. Header names compare case-insensitively.
class NSURLRequest : public NSObject {
 public:
  explicit NSURLRequest(Ref<NSURL> url, std::string method = "GET")
      : url_(std::move(url)), method_(std::move(method)) {}
  static Ref<NSURLRequest> requestWithURL(Ref<NSURL> url) {
    return std::make_shared<NSURLRequest>(std::move(url));
  }

  const Ref<NSURL>& URL() const { return url_; }
  const std::string& HTTPMethod() const { return method_; }
  void setHTTPMethod(std::string method) { method_ = std::move(method); }
  const std::map<std::string, std::string>& allHTTPHeaderFields() const { return headers_; }
  std::optional<std::string> valueForHTTPHeaderField(const std::string& name) const;
  void setValueForHTTPHeaderField(const std::string& value, const std::string& name);
  const std::vector<std::uint8_t>& HTTPBody() const { return body_; }
  void setHTTPBody(std::vector<std::uint8_t> body) { body_ = std::move(body); }
  // The page the request is made for; cookies for other domains are refused under the
  // "only from the main document's domain" policy. None means the request is the main document.
  const Ref<NSURL>& mainDocumentURL() const { return mainDocumentURL_; }
  void setMainDocumentURL(Ref<NSURL> url) { mainDocumentURL_ = std::move(url); }
  double timeoutInterval() const { return timeout_; }
  void setTimeoutInterval(double seconds) { timeout_ = seconds; }
  // Set by the loading system on a request that it is about to load itself: the body of its
  // response, for one who would otherwise fetch the same bytes again. None on other requests.
  const Ref<ResponseBodyOffer>& responseBodyOffer() const { return bodyOffer_; }
  void setResponseBodyOffer(Ref<ResponseBodyOffer> offer) { bodyOffer_ = std::move(offer); }
  std::string description() const override;

 private:
  Ref<NSURL> url_;
  Ref<NSURL> mainDocumentURL_;
  std::string method_;
  std::map<std::string, std::string> headers_;
  std::vector<std::uint8_t> body_;
  Ref<ResponseBodyOffer> bodyOffer_;
  double timeout_ = 60;
};
