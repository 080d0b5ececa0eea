#pragma once
// The platform's URL loading: transfers (HttpTransfer) on a small pool of loading threads, with
// the shared cookie store. A GET first asks the shared NSURLCache (on the loading thread) and an
// answer from it is final. URLs of the app's own origin (http://app.localhost/) are read from the
// bundle's web content folder and never leave it. Transfers are bounded in size and time.
//
// Redirects are followed here (at most 10), so that every hop's cookies are taken and sent.
// HTTP statuses are not errors: a 404 arrives as a response with status 404. Errors are in
// NSURLErrorDomain with the codes of NSURLError.h (NSURLErrorUnknown for anything unnamed).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/AppOrigin.h"
#include "platform/foundation/NSURLError.h"
#include "platform/foundation/NSURLRequest.h"
#include "platform/foundation/URLLoadResult.h"

class URLLoader {
 public:
  struct Options {
    std::size_t maxBytes = 64u << 20;  // larger bodies fail the transfer
    // Whole transfer, capped by the request's timeoutInterval; 0 on both leaves no total limit.
    double timeoutSeconds = 60;
    // When above zero, the transfer fails (NSURLErrorTimedOut) once no byte has moved for this long
    // (counted in whole seconds, at least one). libcurl rates the last few seconds, so a stall that
    // follows data is noticed some seconds late.
    double stallTimeoutSeconds = 0;
    // The Accept-Encoding sent, and decoded; none offers every encoding that libcurl decodes.
    std::optional<std::string> acceptEncoding;
    // Asked on the loading thread before a redirect is followed; a refusal fails with
    // NSURLErrorAppTransportSecurityRequiresSecureConnection.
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
  // The transfer ends soon with NSURLErrorCancelled; unknown or finished tasks are ignored.
  void cancel(std::uint64_t task);
  // Runs the transfer on the calling thread.
  URLLoadResult loadSynchronously(Ref<NSURLRequest> request, Options options);
  // The origin that the web content folder is served under.
  static constexpr const char* kAppOrigin = AppOrigin::kOrigin;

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
