#pragma once
// The platform's URL loading: libcurl transfers on a small pool of loading threads, with the
// shared cookie store. A GET first asks the shared NSURLCache (on the loading thread) and an
// answer from it is final. URLs of the app's own origin (http://app.localhost/) are read from the
// bundle's web content folder and never leave it. Transfers are bounded in size and time.
#include <cstdint>
#include <functional>
#include <memory>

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
    double timeoutSeconds = 60;        // whole transfer
    bool consultSharedCache = true;
    bool lowPriority = false;          // waits behind normal transfers
    // Called on the loading thread as bytes arrive (received, expected or -1).
    std::function<void(long long received, long long expected)> progress;
  };
  using Completion = std::function<void(URLLoadResult)>;

  static URLLoader& shared();

  // Starts a transfer; the completion runs once, on a loading thread.
  std::uint64_t load(Ref<NSURLRequest> request, Options options, Completion completion);
  void cancel(std::uint64_t task);
  URLLoadResult loadSynchronously(Ref<NSURLRequest> request, Options options);
  // The origin that the web content folder is served under.
  static constexpr const char* kAppOrigin = "http://app.localhost";

  ~URLLoader();
  URLLoader();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
