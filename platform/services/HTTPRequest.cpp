/*
 * Sends one HTTP request through a URL loader of its own and reports the outcome to a delegate.
 * startAsynchronous() turns the stored settings into a request and options, and the loader's
 * completion, on a loading thread, posts the result to the main run loop. There finish() fills the
 * answer fields and then calls the delegate, which reads them through the accessors. The posted
 * blocks hold the request, so it outlives the caller's reference until finish() is done.
 */
#include "platform/services/HTTPRequest.h"

#include <exception>

#include "platform/foundation/NSCachedURLResponse.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURLCache.h"
#include "platform/foundation/NSURLError.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/TextEncoding.h"
#include "platform/foundation/URLLoader.h"
#include "platform/services/UserAgent.h"

namespace {

// Two requests transfer at a time; a third waits in the loader's queue.
constexpr int kLoadingThreads = 2;

// The client's own loading threads, apart from the web view's loads.
URLLoader& clientLoader() {
  // What the loading threads use must outlive them at exit, so it is made first.
  RunLoop::main();
  NSURLCache::sharedURLCache();
  NSHTTPCookieStorage::sharedHTTPCookieStorage();
  static URLLoader loader(kLoadingThreads);
  return loader;
}

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would count as negative, fall
// below 0x20 and be dropped. A value "a", CR, LF, "b" becomes "ab".
std::string withoutControlCharacters(std::string text) {
  std::erase_if(text, [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
  });
  return text;
}

bool isHttpScheme(const std::string& scheme) {
  std::string lower = ns::lowercase(scheme);
  return lower == "http" || lower == "https";
}

// Where a request went, for the log: no query, which may carry more than the log should keep.
std::string logAddress(const NSURL* url) {
  if (!url) return "(no URL)";
  std::string address = url->scheme() + "://" + url->host();
  if (url->port()) address.append(":").append(std::to_string(*url->port()));
  return address + url->path();
}

}  // namespace

// Schemes are lower-cased first, so "HTTPS" to "http" is refused too; http to https and http to
// http pass.
bool HTTPRequestAllowsRedirect(const NSURL& from, const NSURL& to) {
  return !(ns::lowercase(from.scheme()) == "https" && ns::lowercase(to.scheme()) == "http");
}

Ref<HTTPRequest> HTTPRequest::requestWithURL(Ref<NSURL> url) {
  return std::make_shared<HTTPRequest>(std::move(url));
}

HTTPRequest::HTTPRequest(Ref<NSURL> url) : url_(std::move(url)) {}

void HTTPRequest::addHeader(const std::string& name, const std::string& value) {
  headers_.emplace_back(withoutControlCharacters(name), withoutControlCharacters(value));
}

void HTTPRequest::startAsynchronous() {
  // The flag is never cleared, so a request object serves for one transfer.
  if (started_) return;
  started_ = true;
  auto self = this->self<HTTPRequest>();
  if (!url_ || !isHttpScheme(url_->scheme())) {
    // A URL that cannot be fetched is reported the same way as an answer, through finish() on the
    // main run loop.
    RunLoop::main().post([self] {
      self->finish(nullptr, nullptr,
                   NSURLErrorWithCode(NSURLErrorUnsupportedURL, "unsupported URL"));
    });
    return;
  }

  auto request = std::make_shared<NSURLRequest>(url_, method_);
  // No total limit: the stall time-out below is the only clock.
  request->setTimeoutInterval(0);
  request->setValueForHTTPHeaderField(withoutControlCharacters(UserAgent::defaultUserAgent()),
                                      "User-Agent");
  // Applied after the default User-Agent and in the order added, so the caller's own User-Agent
  // wins, as does the later of two equal names. Headers added after the start are not sent.
  for (const auto& [name, value] : headers_) request->setValueForHTTPHeaderField(value, name);

  URLLoader::Options options;
  options.maxBytes = maxResponseBytes_;
  // Needed along with the zero interval above, since the option's default would limit the whole
  // transfer to 60 seconds.
  options.timeoutSeconds = 0;
  options.stallTimeoutSeconds = timeoutSeconds_;
  options.consultSharedCache = false;
  options.storeInSharedCache = false;
  options.acceptEncoding = "gzip";
  options.allowRedirect = HTTPRequestAllowsRedirect;
  clientLoader().load(std::move(request), std::move(options), [self](URLLoadResult result) {
    try {
      RunLoop::main().post([self, result = std::move(result)] {
        self->finish(result.response, result.data, result.error);
      });
    } catch (const std::exception& e) {
      NSLog("HTTP request to %@ could not report: %@", logAddress(self->url_.get()), e.what());
    }
  });
}

void HTTPRequest::finish(Ref<NSURLResponse> response, Ref<NSData> data, Ref<NSError> error) {
  auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(response);
  // A result with neither an error nor an HTTP response counts as a failure, so the code below can
  // use http unchecked.
  if (!error && !http) error = NSError::errorWithDomain(NSURLErrorDomain, -1, "not an HTTP answer");
  // The delegate is held weakly until now; this reference keeps it alive during the call. If it is
  // already gone, the fields are still filled and nobody is told.
  auto delegate = delegate_.lock();
  try {
    if (error) {
      error_ = error;
      NSLog("HTTP request to %@ failed: %@", logAddress(url_.get()), error);
      if (delegate) delegate->requestFailed(*this);
      return;
    }
    status_ = http->statusCode();
    responseHeaders_ = http->allHeaderFields();
    // After a success responseData() is never null, even when no body came.
    responseData_ = data ? data : std::make_shared<NSData>();
    charset_ = http->textEncodingName();
    if (delegate) delegate->requestFinished(*this);
  } catch (const std::exception& e) {
    NSLog("HTTP request to %@: its delegate failed: %@", logAddress(url_.get()), e.what());
  } catch (...) {
    NSLog("HTTP request to %@: its delegate failed", logAddress(url_.get()));
  }
}

std::string HTTPRequest::responseString() const {
  // Before the answer and after a failure there is no data, and the string is empty.
  if (!responseData_) return {};
  return ns::decodeText(responseData_->view(), charset_);
}
