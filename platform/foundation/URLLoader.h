#pragma once
// The platform's URL loading: libcurl transfers on a small pool of loading threads, with the
// shared cookie store. A GET first asks the shared NSURLCache (on the loading thread) and an
// answer from it is final. URLs of the app's own origin (http://app.localhost/) are read from the
// bundle's web content folder and never leave it. Transfers are bounded in size and time.
//
// Redirects are followed here (at most 10), so that every hop's cookies are taken and sent.
// HTTP statuses are not errors: a 404 arrives as a response with status 404. Errors are in
// NSURLErrorDomain: -999 cancelled, -1000 bad URL, -1001 timed out, -1002 unsupported URL,
// -1003 host not found, -1004 cannot connect, -1005 connection lost, -1007 too many redirects,
// -1022 redirect refused, -1100 file not found, -1103 too large, -1200 secure connection
// failed, -1 anything else.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NSData.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURLRequest.h"
#include "platform/foundation/NSURLResponse.h"

struct URLLoadResult {
  Ref<NSURLResponse> response;  // an NSHTTPURLResponse for http(s)
  Ref<NSData> data;
  Ref<NSError> error;  // set when the transfer failed; then response may be none
};

class URLLoader {
 public:
  struct Options {
    std::size_t maxBytes = 64u << 20;  // larger bodies fail the transfer
    // Whole transfer, capped by the request's timeoutInterval; 0 on both leaves no total limit.
    double timeoutSeconds = 60;
    // When above zero, the transfer fails (-1001) once no byte has moved for this long (counted
    // in whole seconds, at least one). libcurl rates the last few seconds, so a stall that
    // follows data is noticed some seconds late.
    double stallTimeoutSeconds = 0;
    // The Accept-Encoding sent, and decoded; none offers every encoding that libcurl decodes.
    std::optional<std::string> acceptEncoding;
    // Asked on the loading thread before a redirect is followed; a refusal fails with -1022.
    std::function<bool(const NSURL& from, const NSURL& to)> allowRedirect;
    bool consultSharedCache = true;
    // Whether a 200 GET answer without Cache-Control no-store goes into the shared cache.
    bool storeInSharedCache = true;
    bool lowPriority = false;  // waits behind normal transfers
    // Called on the loading thread as bytes arrive (received, expected or -1).
    std::function<void(long long received, long long expected)> progress;
  };
  using Completion = std::function<void(URLLoadResult)>;

  static URLLoader& shared();

  // Starts a transfer; the completion runs once, on a loading thread (never inside load()).
  std::uint64_t load(Ref<NSURLRequest> request, Options options, Completion completion);
  // The transfer ends soon with error -999; unknown or finished tasks are ignored.
  void cancel(std::uint64_t task);
  // Runs the transfer on the calling thread.
  URLLoadResult loadSynchronously(Ref<NSURLRequest> request, Options options);
  // The origin that the web content folder is served under.
  static constexpr const char* kAppOrigin = "http://app.localhost";
  static bool isAppOriginURL(const NSURL& url);

  // Low-priority transfers never take the last loading thread, so a normal one can always start.
  explicit URLLoader(int loadingThreads = 6);
  // Cancels what runs and drops what waits; no completion is called once destruction began.
  ~URLLoader();
  URLLoader(const URLLoader&) = delete;
  URLLoader& operator=(const URLLoader&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
