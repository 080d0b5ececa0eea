#pragma once
// One HTTP(S) transfer with libcurl: the request's method, headers and body, the shared cookie
// store's cookies sent and taken at every hop, redirects followed (at most 10; 303, and 301/302
// after a POST, go on as a GET without a body), and the loader's bounds on size and time. HTTP
// statuses are answers, not errors; failures are NSURLErrorDomain errors (NSURLError.h).
#include <atomic>
#include <memory>

#include "platform/foundation/URLLoader.h"

class HttpTransfer {
 public:
  // The library's process-wide set-up, done once. URLLoader calls it on the thread that makes
  // it, before its loading threads start: the TLS library keeps state of the thread that sets
  // it up, and done on a loading thread that state is never released.
  static void initialize();

  // A loading thread's libcurl multi handle, which its transfers run in one at a time. wake()
  // may be called from any thread: it interrupts the transfer's wait so that a cancellation is
  // seen at once.
  class Channel {
   public:
    Channel();
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;
    void wake();

   private:
    friend class HttpTransfer;
    struct Handle;
    std::unique_ptr<Handle> handle_;
  };

  // Runs the transfer on the calling thread; it stops with NSURLErrorCancelled soon after
  // `cancelled` turns true (and the channel is woken).
  static URLLoadResult perform(const NSURLRequest& request, const URLLoader::Options& options,
                               const std::atomic<bool>& cancelled, Channel& channel);
};
