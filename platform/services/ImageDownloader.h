#pragma once
// Image transfers over the platform's URL loading: at most a few at once, the rest waiting in
// priority order (first come first within a priority), one transfer per URL however many
// callers ask for it. The wait is bounded: a new URL that finds it full is not fetched (its
// callers are told at once, and one log line says the queue is full until it has room again);
// a later request for that URL tries again. Bodies are bounded in size and time and decoded off the
// caller's thread. Safe from any thread.
//
// A URL that the loading system is loading anyway (a picture the web view shows) may come with
// the offer of that response's body: the transfer then takes the bytes handed over instead of
// fetching them again, decoded and checked as its own download's would be, and takes neither a
// running slot nor a place in the queue while it waits. When the bytes cannot be had, it waits
// for a turn and fetches them as any other.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/NSError.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/ResponseBodyOffer.h"
#include "platform/uikit/UIImage.h"

inline const std::string ImageDownloaderErrorDomain = "ImageDownloaderErrorDomain";
// ImageDownloaderErrorDomain codes: an HTTP status outside 2xx is reported as itself.
inline constexpr long ImageDownloaderErrorEmptyBody = 1;
inline constexpr long ImageDownloaderErrorNoURL = 2;
inline constexpr long ImageDownloaderErrorQueueFull = 3;

enum class ImageDownloadPriority { Low = 0, Normal = 1, High = 2 };

class ImageDownloader : public NSObject {
 public:
  struct Config {
    int maxConcurrentDownloads = 4;
    // Transfers waiting for a turn, beside the running ones. Each costs a URL and its callers'
    // closures (well under a kilobyte), so a page that asks for thousands of images holds at
    // most a few hundred kilobytes here; past this many it gets them from the network alone.
    std::size_t maxQueuedDownloads = 256;
    // Transfers waiting for an offered body, each as small as a queued one; past this many an
    // offer is left alone and the URL waits in the queue instead.
    std::size_t maxHandedTransfers = 4096;
    std::size_t maxBytes = 16u << 20;
    double timeoutSeconds = 30;
    ImageLimits decoding;
  };
  // Both run on a loading thread.
  using Progress = std::function<void(long long received, long long expected)>;
  using Done = std::function<void(Ref<UIImage> image, Ref<NSData> data, Ref<NSError> error)>;

  explicit ImageDownloader(Config config);
  ~ImageDownloader() override;

  void downloadImageWithURL(const Ref<NSURL>& url, ImageDownloadPriority priority,
                            Progress progress, Done done, Ref<ResponseBodyOffer> offer = nullptr);

  // Transfers under way: fetching, or waiting for an offered body.
  std::size_t activeCount() const;
  std::size_t queuedCount() const;
  const Config& config() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
