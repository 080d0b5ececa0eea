#include "platform/services/ImageDownloader.h"

#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "platform/foundation/NSLog.h"
#include "platform/foundation/URLLoader.h"

struct ImageDownloader::State {
  struct Transfer {
    Ref<NSURL> url;
    int priority = 0;
    std::uint64_t sequence = 0;
    bool started = false;
    bool handed = false;    // waiting for an offered body, with no task and no slot
    bool finished = false;  // its result is being handed out
    std::uint64_t task = 0;
    std::vector<Progress> progress;
    std::vector<Done> done;
  };
  // Highest priority first, then oldest first.
  using QueueKey = std::tuple<int, std::uint64_t, std::string>;

  Config config;
  mutable std::mutex mutex;
  std::map<std::string, Transfer> transfers;  // by the URL's absolute string
  std::set<QueueKey> queue;
  std::uint64_t sequence = 0;
  int running = 0;
  std::size_t handed = 0;  // transfers waiting for an offered body
  bool closing = false;
  bool refusing = false;  // the queue was found full, and said so, since it last had room

  // Joins the URL's transfer, or queues a new one. Under mutex.
  void enqueueLocked(const std::string& key, const Ref<NSURL>& url, int level, Progress progress,
                     Done done);
  static void pump(const std::shared_ptr<State>& state);
  static void start(const std::shared_ptr<State>& state, const std::string& key,
                    const Ref<NSURL>& url, int priority);
  // handed: the result came from an offered body, not from a running slot.
  static void finish(const std::shared_ptr<State>& state, const std::string& key,
                     URLLoadResult result, bool handed = false);
  // The offered body (none when it cannot be had): decoded as a download's, or else fetched.
  static void handedOver(const std::shared_ptr<State>& state, const std::string& key,
                         Ref<NSURLResponse> response, Ref<NSData> body);
  // Tells callers that a new URL found the queue full; the first refusal since it had room says
  // so in the log.
  static void refuse(const State& state, const std::string& key, std::vector<Done> callbacks,
                     bool firstRefusal);
};

ImageDownloader::ImageDownloader(Config config) : state_(std::make_shared<State>()) {
  state_->config = config;
  if (state_->config.maxConcurrentDownloads < 1) state_->config.maxConcurrentDownloads = 1;
}

ImageDownloader::~ImageDownloader() {
  std::vector<std::uint64_t> tasks;
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
    state_->queue.clear();
    for (auto& [key, transfer] : state_->transfers) {
      if (transfer.started && transfer.task) tasks.push_back(transfer.task);
    }
  }
  // Transfers still running finish against the shared state, which they keep alive.
  for (auto task : tasks) URLLoader::shared().cancel(task);
}

void ImageDownloader::downloadImageWithURL(const Ref<NSURL>& url, ImageDownloadPriority priority,
                                           Progress progress, Done done,
                                           Ref<ResponseBodyOffer> offer) {
  if (!url) {
    if (done) {
      done(nullptr, nullptr,
           NSError::errorWithDomain(ImageDownloaderErrorDomain, ImageDownloaderErrorNoURL,
                                    "no URL"));
    }
    return;
  }
  const std::string key = url->absoluteString();
  const int level = static_cast<int>(priority);
  bool refused = false, firstRefusal = false, awaitsOffer = false;
  {
    std::lock_guard lock(state_->mutex);
    const bool known = state_->transfers.count(key) > 0;
    if (!known && offer && !state_->closing && state_->handed < state_->config.maxHandedTransfers) {
      // The bytes are on their way to the web view: nothing to fetch, nothing to wait in line for.
      State::Transfer& transfer = state_->transfers[key];
      transfer.url = url;
      transfer.priority = level;
      transfer.sequence = ++state_->sequence;
      transfer.started = true;
      transfer.handed = true;
      if (progress) transfer.progress.push_back(std::move(progress));
      if (done) transfer.done.push_back(std::move(done));
      ++state_->handed;
      awaitsOffer = true;
    } else if (!known && state_->queue.size() >= state_->config.maxQueuedDownloads) {
      refused = true;
      firstRefusal = !state_->refusing;
      state_->refusing = true;
    } else {
      state_->enqueueLocked(key, url, level, std::move(progress), std::move(done));
    }
  }
  if (awaitsOffer) {
    std::weak_ptr<State> weak = state_;
    const bool taken = offer->take(
        state_->config.maxBytes, [weak, key](Ref<NSURLResponse> response, Ref<NSData> body) {
          if (auto state = weak.lock())
            State::handedOver(state, key, std::move(response), std::move(body));
        });
    // Withdrawn before we came: the loading system goes on without us, so this one fetches.
    if (!taken) State::handedOver(state_, key, nullptr, nullptr);
    return;
  }
  if (refused) {
    std::vector<Done> callbacks;
    if (done) callbacks.push_back(std::move(done));
    State::refuse(*state_, key, std::move(callbacks), firstRefusal);
    return;
  }
  State::pump(state_);
}

void ImageDownloader::State::refuse(const State& state, const std::string& key,
                                    std::vector<Done> callbacks, bool firstRefusal) {
  if (firstRefusal) {
    NSLog(
        "image downloads: the queue is full (%@ waiting); new URLs are not fetched until it "
        "has room",
        std::to_string(state.config.maxQueuedDownloads));
  }
  for (auto& done : callbacks) {
    try {
      done(nullptr, nullptr,
           NSError::errorWithDomain(ImageDownloaderErrorDomain, ImageDownloaderErrorQueueFull,
                                    "download queue full"));
    } catch (const std::exception& e) {
      NSLog("image downloads: a completion handler for %@ failed: %@", key, std::string(e.what()));
    }
  }
}

void ImageDownloader::State::handedOver(const std::shared_ptr<State>& state, const std::string& key,
                                        Ref<NSURLResponse> response, Ref<NSData> body) {
  if (response && body) {
    finish(state, key, URLLoadResult{std::move(response), std::move(body), nullptr},
           /*handed=*/true);
    return;
  }
  // The bytes cannot be had: the URL waits for a turn and is fetched, as it is without an offer
  // (and is refused, as a new URL is, when the queue is full).
  std::vector<Done> refused;
  bool firstRefusal = false;
  {
    std::lock_guard lock(state->mutex);
    auto it = state->transfers.find(key);
    if (it == state->transfers.end() || !it->second.handed) return;
    Transfer& transfer = it->second;
    --state->handed;
    transfer.handed = false;
    transfer.started = false;
    if (state->closing) {
      state->transfers.erase(it);
      return;
    }
    if (state->queue.size() >= state->config.maxQueuedDownloads) {
      refused.swap(transfer.done);
      state->transfers.erase(it);
      firstRefusal = !state->refusing;
      state->refusing = true;
    } else {
      state->queue.emplace(-transfer.priority, transfer.sequence, key);
    }
  }
  if (!refused.empty() || firstRefusal) refuse(*state, key, std::move(refused), firstRefusal);
  pump(state);
}

void ImageDownloader::State::enqueueLocked(const std::string& key, const Ref<NSURL>& url, int level,
                                           Progress progress, Done done) {
  auto [it, created] = transfers.try_emplace(key);
  Transfer& transfer = it->second;
  if (progress && !transfer.finished) transfer.progress.push_back(std::move(progress));
  if (done) transfer.done.push_back(std::move(done));
  if (created) {
    transfer.url = url;
    transfer.priority = level;
    transfer.sequence = ++sequence;
    queue.emplace(-level, transfer.sequence, key);
  } else if (!transfer.started && level > transfer.priority) {
    // A more urgent caller lifts a waiting transfer; it keeps its place among equals.
    queue.erase({-transfer.priority, transfer.sequence, key});
    transfer.priority = level;
    queue.emplace(-level, transfer.sequence, key);
  }
}

void ImageDownloader::State::pump(const std::shared_ptr<State>& state) {
  struct Start {
    std::string key;
    Ref<NSURL> url;
    int priority;
  };
  std::vector<Start> starts;
  {
    std::lock_guard lock(state->mutex);
    while (!state->closing && state->running < state->config.maxConcurrentDownloads &&
           !state->queue.empty()) {
      auto [negPriority, sequence, key] = *state->queue.begin();
      state->queue.erase(state->queue.begin());
      state->refusing = false;
      auto& transfer = state->transfers.at(key);
      transfer.started = true;
      ++state->running;
      starts.push_back({key, transfer.url, -negPriority});
    }
  }
  for (auto& s : starts) start(state, s.key, s.url, s.priority);
}

void ImageDownloader::State::start(const std::shared_ptr<State>& state, const std::string& key,
                                   const Ref<NSURL>& url, int priority) {
  URLLoader::Options options;
  options.maxBytes = state->config.maxBytes;
  options.timeoutSeconds = state->config.timeoutSeconds;
  // Our own copy must come from the network: the shared cache is what asked for it.
  options.consultSharedCache = false;
  options.lowPriority = priority == static_cast<int>(ImageDownloadPriority::Low);
  std::weak_ptr<State> weak = state;
  options.progress = [weak, key](long long received, long long expected) {
    auto s = weak.lock();
    if (!s) return;
    std::vector<Progress> listeners;
    {
      std::lock_guard lock(s->mutex);
      auto it = s->transfers.find(key);
      if (it == s->transfers.end()) return;
      listeners = it->second.progress;
    }
    for (auto& listener : listeners) listener(received, expected);
  };
  auto request = NSURLRequest::requestWithURL(url);
  request->setTimeoutInterval(state->config.timeoutSeconds);
  const std::uint64_t task = URLLoader::shared().load(
      request, std::move(options),
      [state, key](URLLoadResult result) { finish(state, key, std::move(result)); });
  std::lock_guard lock(state->mutex);
  if (auto it = state->transfers.find(key); it != state->transfers.end()) it->second.task = task;
}

void ImageDownloader::State::finish(const std::shared_ptr<State>& state, const std::string& key,
                                    URLLoadResult result, bool handed) {
  Ref<UIImage> image;
  Ref<NSError> error = result.error;
  if (!error) {
    auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(result.response);
    if (http && (http->statusCode() < 200 || http->statusCode() > 299)) {
      error = NSError::errorWithDomain(ImageDownloaderErrorDomain, http->statusCode(),
                                       "HTTP status " + std::to_string(http->statusCode()));
    } else if (!result.data || result.data->length() == 0) {
      error = NSError::errorWithDomain(ImageDownloaderErrorDomain, ImageDownloaderErrorEmptyBody,
                                       "empty body");
    } else {
      image = UIImage::imageWithData(result.data, state->config.decoding, &error);
    }
  }
  // After a success the transfer stays registered while its callers are told (they store the
  // image), so a caller arriving meanwhile joins this result instead of starting a second
  // transfer before the image is in the cache.
  for (;;) {
    std::vector<Done> callbacks;
    {
      std::lock_guard lock(state->mutex);
      auto it = state->transfers.find(key);
      if (it == state->transfers.end()) break;
      callbacks.swap(it->second.done);
      // A failure has nothing to store, and a caller who comes after it wants a new attempt.
      if (callbacks.empty() || !image) {
        state->transfers.erase(it);
      } else {
        it->second.finished = true;
      }
    }
    if (callbacks.empty()) break;
    // A caller's handler that throws must not leave the transfer registered and its running
    // slot taken: every later request for the URL would wait on it forever.
    for (auto& done : callbacks) {
      try {
        done(image, image ? result.data : nullptr, image ? nullptr : error);
      } catch (const std::exception& e) {
        NSLog("image downloads: a completion handler for %@ failed: %@", key,
              std::string(e.what()));
      } catch (...) {
        NSLog("image downloads: a completion handler for %@ failed", key);
      }
    }
    if (!image) break;
  }
  // Counted as running until its callers have been told, so an idle downloader has no news
  // still on the way.
  {
    std::lock_guard lock(state->mutex);
    if (handed) {
      --state->handed;
    } else {
      --state->running;
    }
  }
  pump(state);
}

std::size_t ImageDownloader::activeCount() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(state_->running) + state_->handed;
}

std::size_t ImageDownloader::queuedCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size();
}

const ImageDownloader::Config& ImageDownloader::config() const {
  return state_->config;
}
