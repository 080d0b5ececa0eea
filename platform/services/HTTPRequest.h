#pragma once
// The HTTP client: one request, sent in the background on the platform's URL loading (libcurl,
// the shared cookie store) and answered to its delegate on the main thread.
//
// It offers "Accept-Encoding: gzip" and decodes it, sends the default User-Agent unless one is
// set, follows 301/302/303/307 redirects (never from https to http), and fails when no data
// has moved for longer than its time-out (not a limit on the whole transfer). Any response that
// arrives in full is finished, whatever its status; a body larger than the bound fails. The
// shared URL cache is neither asked nor filled. Only http and https URLs are fetched.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSURLResponse.h"

class HTTPRequest;

// Both are called on the main thread, once per request.
class HTTPRequestDelegate {
 public:
  virtual ~HTTPRequestDelegate() = default;
  virtual void requestFinished(HTTPRequest& request) = 0;
  // A delegate with nothing to do on a failure keeps this default.
  virtual void requestFailed(HTTPRequest& /*request*/) {}
};

class HTTPRequest : public NSObject {
 public:
  static constexpr double kDefaultTimeoutSeconds = 60;
  static constexpr std::size_t kDefaultMaxResponseBytes = 2u << 20;

  static Ref<HTTPRequest> requestWithURL(Ref<NSURL> url);
  explicit HTTPRequest(Ref<NSURL> url);

  const Ref<NSURL>& url() const { return url_; }
  const std::string& method() const { return method_; }
  void setMethod(std::string method) { method_ = std::move(method); }
  void setDelegate(std::weak_ptr<HTTPRequestDelegate> delegate) { delegate_ = std::move(delegate); }
  // The request fails once no data has moved for this long (whole seconds, at least one).
  double timeoutSeconds() const { return timeoutSeconds_; }
  void setTimeoutSeconds(double seconds) { timeoutSeconds_ = seconds; }
  // A later header of the same name (in any case) replaces an earlier one. Control characters
  // are dropped, so a value stays one header line.
  void addHeader(const std::string& name, const std::string& value);
  void setMaxResponseBytes(std::size_t bytes) { maxResponseBytes_ = bytes; }

  // Starts the transfer and returns at once; the client holds the request until its delegate
  // has been told. A second start does nothing.
  void startAsynchronous();

  // What came back, once the delegate is called (on the main thread).
  int responseStatusCode() const { return status_; }
  // Header names lower-cased.
  const std::map<std::string, std::string>& responseHeaders() const { return responseHeaders_; }
  const Ref<NSData>& responseData() const { return responseData_; }
  // The body decoded by the charset that the Content-Type names, ISO 8859-1 when it names none;
  // always valid UTF-8.
  std::string responseString() const;
  const Ref<NSError>& error() const { return error_; }

 private:
  void finish(Ref<NSURLResponse> response, Ref<NSData> data, Ref<NSError> error);

  Ref<NSURL> url_;
  std::string method_ = "GET";
  std::weak_ptr<HTTPRequestDelegate> delegate_;
  double timeoutSeconds_ = kDefaultTimeoutSeconds;
  std::size_t maxResponseBytes_ = kDefaultMaxResponseBytes;
  std::vector<std::pair<std::string, std::string>> headers_;  // in the order added
  bool started_ = false;

  int status_ = 0;
  std::map<std::string, std::string> responseHeaders_;
  Ref<NSData> responseData_;
  std::optional<std::string> charset_;
  Ref<NSError> error_;
};

// The redirect rule of the client: anything but a step down from https to http.
bool HTTPRequestAllowsRedirect(const NSURL& from, const NSURL& to);
