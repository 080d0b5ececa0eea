#include "platform/foundation/URLLoader.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/foundation/AppContent.h"
#include "platform/foundation/AppOrigin.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/HttpTransfer.h"
#include "platform/foundation/NSCachedURLResponse.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURLCache.h"
#include "platform/foundation/RunLoop.h"

// Not in the anonymous namespace: URLLoader::Impl, of external linkage, holds Tasks, and once this
// file is compiled as part of a larger unit a member of internal linkage there is an error.
namespace url_loader_detail {

// Shared by live, a queue and the thread that runs it. After load() has filed it, its fields
// change only under the loader's mutex; cancelled is atomic because a transfer reads it without
// that lock.
struct Task {
  std::uint64_t id = 0;
  Ref<NSURLRequest> request;
  URLLoader::Options options;
  URLLoader::Completion completion;
  std::atomic<bool> cancelled{false};
  // Guarded by the loader's mutex: the channel of the thread running it, none while queued.
  HttpTransfer::Channel* channel = nullptr;
  // Not reset after the run: a finished task leaves live, so cancel() no longer finds it.
  bool running = false;
};

}  // namespace url_loader_detail

namespace {

std::string describeURL(const Ref<NSURLRequest>& request) {
  return request && request->URL() ? request->URL()->absoluteString() : std::string("(no URL)");
}

using url_loader_detail::Task;

URLLoadResult serveFile(const NSURLRequest& request) {
  const auto& url = request.URL();
  auto path = AppContent::percentDecode(url->path());
  // A path that cannot be percent-decoded ends like a missing file, in NSURLErrorFileDoesNotExist.
  auto contents = path ? ns::readFile(*path) : std::nullopt;
  URLLoadResult result;
  if (!contents) {
    result.error = NSURLErrorWithCode(NSURLErrorFileDoesNotExist,
                                      "The requested URL was not found on this server.");
    return result;
  }
  std::string mime = AppContent::mimeTypeForPath(*path);
  std::optional<std::string> encoding;
  if (AppContent::isTextType(mime)) encoding = "utf-8";
  result.response = std::make_shared<NSURLResponse>(
      url, mime, static_cast<long long>(contents->size()), encoding);
  result.data = NSData::dataWithString(*contents);
  return result;
}

}  // namespace

struct URLLoader::Impl {
  int threadCount;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Task>> cancelledQueue, normalQueue, lowQueue;
  // Holds queued and running tasks by id. A task leaves before its completion is called, so a
  // cancel() from inside the completion finds nothing.
  std::unordered_map<std::uint64_t, std::shared_ptr<Task>> live;
  int runningLow = 0;
  bool stopping = false;
  // Starts at 1 because load() returns 0 when it refuses a task.
  std::uint64_t nextId = 1;
  std::vector<std::thread> threads;

  // With 6 threads at most 5 run low-priority tasks. With 1 thread the limit stays 1, as 0 would
  // leave the low queue waiting forever.
  int lowLimit() const { return std::max(1, threadCount - 1); }

  bool canPickLocked(bool finisher) const {
    if (finisher) return !cancelledQueue.empty();
    return !cancelledQueue.empty() || !normalQueue.empty() ||
           (!lowQueue.empty() && runningLow < lowLimit());
  }

  // Needs the mutex held since canPickLocked() returned true, because the front of the low queue
  // is taken unchecked. The finisher gets nothing but cancelled tasks: it wakes for that queue
  // alone, and that queue is tried first.
  std::shared_ptr<Task> pickLocked() {
    for (auto* queue : {&cancelledQueue, &normalQueue}) {
      if (!queue->empty()) {
        auto task = queue->front();
        queue->pop_front();
        return task;
      }
    }
    auto task = lowQueue.front();
    lowQueue.pop_front();
    ++runningLow;
    return task;
  }

  // The finisher only completes transfers cancelled before they started, so that their
  // completions never wait behind transfers that hold every loading thread.
  void work(bool finisher) {
    HttpTransfer::Channel channel;
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return stopping || canPickLocked(finisher); });
      if (stopping) return;
      auto task = pickLocked();
      task->channel = &channel;
      task->running = true;
      lock.unlock();

      URLLoadResult result;
      try {
        result = execute(*task, channel);
      } catch (const std::exception& e) {
        // Whatever went wrong, the request is answered: a failure, never silence.
        NSLog("loading %@ failed: %@", describeURL(task->request), e.what());
        result = {};
        result.error = NSURLErrorWithCode(NSURLErrorUnknown, "internal error");
      }

      lock.lock();
      // The channel lives on this thread's stack and serves its next task too, so a late cancel()
      // must not reach it through this one.
      task->channel = nullptr;
      live.erase(task->id);
      if (task->options.lowPriority) {
        --runningLow;
        // A low-priority task held back by the limit may now be picked, and this thread is about
        // to be busy with the completion.
        wake.notify_all();
      }
      if (stopping) {
        // The task (and what its completion owns, an operation queue that joins its workers
        // among it) goes after the lock.
        lock.unlock();
        return;
      }
      // The completion runs unlocked, so it may call load() or cancel() on this loader without
      // deadlock.
      lock.unlock();
      try {
        task->completion(std::move(result));
      } catch (const std::exception& e) {
        NSLog("completion of %@ failed: %@", describeURL(task->request), e.what());
      }
      // Drops this thread's hold before relocking, so that whatever the completion captured is not
      // destroyed under the mutex.
      task.reset();
      lock.lock();
    }
  }

  static URLLoadResult execute(Task& task, HttpTransfer::Channel& channel) {
    URLLoadResult result;
    // Answers tasks from the cancelled queue at once, and those cancelled between being picked and
    // getting here.
    if (task.cancelled.load()) {
      result.error = NSURLErrorWithCode(NSURLErrorCancelled, "cancelled");
      return result;
    }
    const auto& request = task.request;
    if (!request || !request->URL()) {
      result.error = NSURLErrorWithCode(NSURLErrorBadURL, "bad URL");
      return result;
    }
    const NSURL& url = *request->URL();
    if (request->HTTPMethod() == "GET" && task.options.consultSharedCache) {
      if (auto cached = NSURLCache::sharedURLCache()->cachedResponseForRequest(*request)) {
        result.response = cached->response();
        result.data = cached->data();
        return result;
      }
    }
    std::string scheme = ns::lowercase(url.scheme());
    // The app's own host is settled here, served or refused, and never falls through to the
    // network.
    if (AppOrigin::isAppHost(url)) {
      if (AppOrigin::isServable(url)) return AppContent::serve(*request);
      result.error = NSURLErrorWithCode(NSURLErrorBadURL, "bad URL");
      return result;
    }
    if (scheme == "file") return serveFile(*request);
    if (scheme != "http" && scheme != "https") {
      result.error = NSURLErrorWithCode(NSURLErrorUnsupportedURL, "unsupported URL");
      return result;
    }
    result = HttpTransfer::perform(*request, task.options, task.cancelled, channel);
    if (!result.error && task.options.storeInSharedCache && request->HTTPMethod() == "GET") {
      auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(result.response);
      // Without an HTTP response the iterator is only a placeholder; the test of http below keeps
      // it from being compared.
      auto control = http ? http->allHeaderFields().find("cache-control")
                          : std::map<std::string, std::string>::const_iterator{};
      bool noStore = http && control != http->allHeaderFields().end() &&
                     ns::lowercase(control->second).find("no-store") != std::string::npos;
      if (http && http->statusCode() == 200 && !noStore) {
        NSURLCache::sharedURLCache()->storeCachedResponse(
            std::make_shared<NSCachedURLResponse>(result.response, result.data), *request);
      }
    }
    return result;
  }
};

URLLoader::URLLoader(int loadingThreads) : impl_(std::make_unique<Impl>()) {
  HttpTransfer::initialize();
  impl_->threadCount = std::max(1, loadingThreads);
  // The loop runs once more than threadCount, and the last thread is the finisher: 6 loading
  // threads make 7 in all.
  for (int i = 0; i <= impl_->threadCount; ++i) {
    bool finisher = i == impl_->threadCount;
    impl_->threads.emplace_back([this, finisher] { impl_->work(finisher); });
  }
}

URLLoader::~URLLoader() {
  std::deque<std::shared_ptr<Task>> dropped;
  {
    // stopping is set under the mutex so that a thread between testing its wait condition and
    // falling asleep cannot miss it.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    for (auto& [id, task] : impl_->live) {
      // The flag goes up before the wake, so a transfer that is roused finds it set and the joins
      // below need not wait for its full length.
      task->cancelled = true;
      if (task->channel) task->channel->wake();
    }
    for (auto* queue : {&impl_->cancelledQueue, &impl_->normalQueue, &impl_->lowQueue})
      std::move(queue->begin(), queue->end(), std::back_inserter(dropped));
    impl_->cancelledQueue.clear();
    impl_->normalQueue.clear();
    impl_->lowQueue.clear();
  }
  impl_->wake.notify_all();
  // Also waits for completions already under way. The loader must therefore not be destroyed from
  // one of its own completions, as a thread cannot join itself.
  for (auto& thread : impl_->threads) thread.join();
  // Tasks that never ran go here, without the lock and once no loading thread can reach them.
  dropped.clear();
}

URLLoader& URLLoader::shared() {
  // What the loading threads use must outlive them at exit, so it is made first.
  RunLoop::main();
  NSURLCache::sharedURLCache();
  NSHTTPCookieStorage::sharedHTTPCookieStorage();
  static URLLoader loader;
  return loader;
}

std::uint64_t URLLoader::load(Ref<NSURLRequest> request, Options options, Completion completion) {
  auto task = std::make_shared<Task>();
  task->request = std::move(request);
  task->options = std::move(options);
  task->completion = std::move(completion);
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return 0;
    task->id = impl_->nextId++;
    impl_->live[task->id] = task;
    (task->options.lowPriority ? impl_->lowQueue : impl_->normalQueue).push_back(task);
  }
  // Waking a single thread could pick the finisher, which ignores uncancelled tasks and would
  // leave this one waiting.
  impl_->wake.notify_all();
  return task->id;
}

void URLLoader::cancel(std::uint64_t id) {
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->live.find(id);
    if (it == impl_->live.end()) return;
    auto task = it->second;
    // A second cancel stops here, so a task enters the cancelled queue once at most.
    if (task->cancelled.exchange(true)) return;
    if (task->running) {
      if (task->channel) task->channel->wake();
      return;
    }
    // A waiting task jumps the queue, so its completion does not wait behind slow transfers.
    for (auto* queue : {&impl_->normalQueue, &impl_->lowQueue}) {
      // The task must leave its old queue, or it would be picked twice and its completion called
      // twice.
      auto found = std::find(queue->begin(), queue->end(), task);
      if (found != queue->end()) queue->erase(found);
    }
    if (task->options.lowPriority) {
      // It no longer counts against the low-priority share when it is picked.
      task->options.lowPriority = false;
    }
    impl_->cancelledQueue.push_back(task);
  }
  impl_->wake.notify_all();
}

// This task gets no id and is not in live, so cancel() cannot reach it and it takes no place in
// the pool. Exceptions from execute() go to the caller.
URLLoadResult URLLoader::loadSynchronously(Ref<NSURLRequest> request, Options options) {
  Task task;
  task.request = std::move(request);
  task.options = std::move(options);
  HttpTransfer::Channel channel;
  return Impl::execute(task, channel);
}
