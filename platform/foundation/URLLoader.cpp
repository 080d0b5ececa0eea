#include "platform/foundation/URLLoader.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/foundation/AppContent.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NSCachedURLResponse.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURLCache.h"
#include "platform/foundation/RunLoop.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMaxRedirects = 10;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Ref<NSError> urlError(long code, const std::string& text) {
  return NSError::errorWithDomain(NSURLErrorDomain, code, text);
}

Ref<NSError> cancelledError() {
  return urlError(-999, "cancelled");
}
Ref<NSError> tooLargeError() {
  return urlError(-1103, "resource exceeds maximum size");
}

Ref<NSError> errorForCurl(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return urlError(-1001, "The request timed out.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return urlError(-1003, "A server with the specified hostname could not be found.");
    case CURLE_COULDNT_CONNECT:
      return urlError(-1004, "Could not connect to the server.");
    case CURLE_FILESIZE_EXCEEDED:
      return tooLargeError();
    case CURLE_URL_MALFORMAT:
      return urlError(-1000, "bad URL");
    case CURLE_UNSUPPORTED_PROTOCOL:
      return urlError(-1002, "unsupported URL");
    case CURLE_TOO_MANY_REDIRECTS:
      return urlError(-1007, "too many HTTP redirects");
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
      return urlError(-1005, "The network connection was lost.");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return urlError(-1200,
                      "An SSL error has occurred and a secure connection to the server cannot be "
                      "made.");
    default:
      return urlError(-1, curl_easy_strerror(code));
  }
}

std::string trim(std::string_view s) {
  auto begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  auto end = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(begin, end - begin + 1));
}

// "text/html; charset=UTF-8" gives ("text/html", "utf-8").
std::pair<std::optional<std::string>, std::optional<std::string>> splitContentType(
    const std::string& value) {
  auto parts = ns::split(value, ";");
  std::optional<std::string> mime, charset;
  if (std::string type = ns::lowercase(trim(parts[0])); !type.empty()) mime = type;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    std::string parameter = trim(parts[i]);
    auto eq = parameter.find('=');
    if (eq == std::string::npos || ns::lowercase(trim(parameter.substr(0, eq))) != "charset")
      continue;
    std::string name = trim(parameter.substr(eq + 1));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
      name = name.substr(1, name.size() - 2);
    if (!name.empty()) charset = ns::lowercase(name);
  }
  return {mime, charset};
}

// The absolute form of a Location value, relative to the URL that answered with it.
Ref<NSURL> resolveLocation(const NSURL& base, const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url ||
      curl_url_set(url.get(), CURLUPART_URL, base.absoluteString().c_str(),
                   CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
    return nullptr;
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || !text) return nullptr;
  std::string absolute(text);
  curl_free(text);
  return NSURL::URLWithString(absolute);
}

struct Task {
  std::uint64_t id = 0;
  Ref<NSURLRequest> request;
  URLLoader::Options options;
  URLLoader::Completion completion;
  std::atomic<bool> cancelled{false};
  // Guarded by the loader's mutex: the multi handle of the thread running it, none while queued.
  CURLM* multi = nullptr;
  bool running = false;
};

// One hop of an HTTP transfer: what libcurl hands back through its callbacks.
struct Hop {
  Task* task = nullptr;
  std::vector<std::uint8_t> body;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  long long expected = -1;
  bool tooLarge = false;

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* hop = static_cast<Hop*>(self);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      // A new status line (after 100 Continue, say) starts the header block afresh.
      hop->headers.clear();
      hop->expected = -1;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string name = ns::lowercase(trim(line.substr(0, colon)));
      std::string value = trim(line.substr(colon + 1));
      if (name == "content-length") hop->expected = ns::leadingInteger(value);
      hop->headers.emplace_back(std::move(name), std::move(value));
    }
    return size * count;
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* hop = static_cast<Hop*>(self);
    std::size_t bytes = size * count;
    if (hop->task->cancelled.load()) return 0;
    if (hop->body.size() + bytes > hop->task->options.maxBytes) {
      hop->tooLarge = true;
      return 0;
    }
    hop->body.insert(hop->body.end(), data, data + bytes);
    if (hop->task->options.progress) {
      hop->task->options.progress(static_cast<long long>(hop->body.size()), hop->expected);
    }
    return bytes;
  }

  std::optional<std::string> header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

URLLoadResult serveAppContent(const NSURLRequest& request) {
  const auto& url = request.URL();
  auto file = AppContent::resolve(url->path().empty() ? "/" : url->path());
  std::optional<std::string> contents = file ? ns::readFile(*file) : std::nullopt;
  std::map<std::string, std::string> headers;
  int status = contents ? 200 : 404;
  std::string mime = contents ? AppContent::mimeTypeForPath(*file) : "text/plain";
  if (!contents) contents = "Not Found";
  std::optional<std::string> encoding;
  if (AppContent::isTextType(mime)) encoding = "utf-8";
  headers["content-type"] = mime + (encoding ? "; charset=utf-8" : "");
  headers["content-length"] = std::to_string(contents->size());
  auto length = static_cast<long long>(contents->size());
  URLLoadResult result;
  result.response =
      std::make_shared<NSHTTPURLResponse>(url, status, std::move(headers), mime, length, encoding);
  result.data = request.HTTPMethod() == "HEAD" ? std::make_shared<NSData>()
                                               : NSData::dataWithString(*contents);
  return result;
}

URLLoadResult serveFile(const NSURLRequest& request) {
  const auto& url = request.URL();
  auto path = AppContent::percentDecode(url->path());
  auto contents = path ? ns::readFile(*path) : std::nullopt;
  URLLoadResult result;
  if (!contents) {
    result.error = urlError(-1100, "The requested URL was not found on this server.");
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
  std::unordered_map<std::uint64_t, std::shared_ptr<Task>> live;
  int runningLow = 0;
  bool stopping = false;
  std::uint64_t nextId = 1;
  std::vector<std::thread> threads;

  int lowLimit() const { return std::max(1, threadCount - 1); }

  bool canPickLocked(bool finisher) const {
    if (finisher) return !cancelledQueue.empty();
    return !cancelledQueue.empty() || !normalQueue.empty() ||
           (!lowQueue.empty() && runningLow < lowLimit());
  }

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
    Multi multi(curl_multi_init());
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return stopping || canPickLocked(finisher); });
      if (stopping) return;
      auto task = pickLocked();
      task->multi = multi.get();
      task->running = true;
      lock.unlock();

      URLLoadResult result = execute(*task, multi.get());

      lock.lock();
      task->multi = nullptr;
      live.erase(task->id);
      if (task->options.lowPriority) {
        --runningLow;
        wake.notify_all();
      }
      if (stopping) return;
      lock.unlock();
      task->completion(std::move(result));
      task.reset();
      lock.lock();
    }
  }

  static URLLoadResult execute(Task& task, CURLM* multi) {
    URLLoadResult result;
    if (task.cancelled.load()) {
      result.error = cancelledError();
      return result;
    }
    const auto& request = task.request;
    if (!request || !request->URL()) {
      result.error = urlError(-1000, "bad URL");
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
    if (isAppOriginURL(url)) return serveAppContent(*request);
    if (scheme == "file") return serveFile(*request);
    if (scheme != "http" && scheme != "https") {
      result.error = urlError(-1002, "unsupported URL");
      return result;
    }
    result = performHttp(task, multi);
    if (!result.error && task.options.storeInSharedCache && request->HTTPMethod() == "GET") {
      auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(result.response);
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

  static URLLoadResult performHttp(Task& task, CURLM* multi) {
    URLLoadResult result;
    const NSURLRequest& request = *task.request;
    double seconds = task.options.timeoutSeconds;
    if (request.timeoutInterval() > 0)
      seconds =
          seconds > 0 ? std::min(seconds, request.timeoutInterval()) : request.timeoutInterval();
    std::optional<Clock::time_point> deadline;
    if (seconds > 0)
      deadline = Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    auto jar = NSHTTPCookieStorage::sharedHTTPCookieStorage();

    Ref<NSURL> url = request.URL();
    std::string method = request.HTTPMethod();
    std::vector<std::uint8_t> body = request.HTTPBody();
    auto headerFields = request.allHTTPHeaderFields();

    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
      long long remaining = 0;  // no total limit
      if (deadline) {
        remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        if (remaining <= 0) {
          result.error = errorForCurl(CURLE_OPERATION_TIMEDOUT);
          return result;
        }
      }
      Easy easy(curl_easy_init());
      Hop state;
      state.task = &task;
      curl_easy_setopt(easy.get(), CURLOPT_URL, url->absoluteString().c_str());
      curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(remaining));
      if (task.options.stallTimeoutSeconds > 0) {
        curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_TIME,
                         std::max(1L, std::lround(task.options.stallTimeoutSeconds)));
      }
      curl_easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE,
                       static_cast<curl_off_t>(task.options.maxBytes));
      curl_easy_setopt(easy.get(), CURLOPT_ACCEPT_ENCODING,
                       task.options.acceptEncoding ? task.options.acceptEncoding->c_str() : "");
      curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &Hop::onHeader);
      curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &state);
      curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Hop::onBody);
      curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &state);
      if (method == "GET") {
        curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
      } else if (method == "HEAD") {
        curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
      } else {
        if (method != "POST") curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
        if (method == "POST" || !body.empty()) {
          curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(body.size()));
          curl_easy_setopt(easy.get(), CURLOPT_COPYPOSTFIELDS,
                           body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
        }
      }
      curl_slist* raw = nullptr;
      bool hasCookie = false;
      for (const auto& [name, value] : headerFields) {
        hasCookie |= ns::lowercase(name) == "cookie";
        raw = curl_slist_append(raw, (name + ": " + value).c_str());
      }
      if (!hasCookie) {
        if (auto cookies = jar->cookieHeaderForURL(*url))
          raw = curl_slist_append(raw, ("Cookie: " + *cookies).c_str());
      }
      raw = curl_slist_append(raw, "Expect:");
      HeaderList headers(raw);
      curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());

      CURLcode code = runInMulti(task, multi, easy.get());
      if (task.cancelled.load()) {
        result.error = cancelledError();
        return result;
      }
      if (state.tooLarge) {
        result.error = tooLargeError();
        return result;
      }
      if (code != CURLE_OK) {
        result.error = errorForCurl(code);
        return result;
      }

      long status = 0;
      curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
      std::vector<std::string> setCookies;
      for (const auto& [name, value] : state.headers) {
        if (name == "set-cookie") setCookies.push_back(value);
      }
      jar->setCookiesFromHeaders(setCookies, *url, request.mainDocumentURL().get());

      auto location = state.header("location");
      if (isRedirect(status) && location) {
        auto next = resolveLocation(*url, *location);
        std::string nextScheme = next ? ns::lowercase(next->scheme()) : "";
        if (next && (nextScheme == "http" || nextScheme == "https")) {
          if (hop == kMaxRedirects) break;
          if (task.options.allowRedirect && !task.options.allowRedirect(*url, *next)) {
            result.error = urlError(-1022, "redirect refused");
            return result;
          }
          // 303 always, and 301/302 after a POST, turn into a GET without a body.
          if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
            method = "GET";
            body.clear();
            std::erase_if(headerFields, [](const auto& entry) {
              auto name = ns::lowercase(entry.first);
              return name == "content-type" || name == "content-length";
            });
          }
          url = next;
          continue;
        }
      }

      std::map<std::string, std::string> all;
      for (const auto& [name, value] : state.headers) {
        auto [it, inserted] = all.emplace(name, value);
        if (!inserted) it->second += ", " + value;
      }
      auto [mime, encoding] =
          splitContentType(all.contains("content-type") ? all["content-type"] : "");
      long long expected = state.expected >= 0 ? state.expected : -1;
      result.response = std::make_shared<NSHTTPURLResponse>(
          url, static_cast<int>(status), std::move(all), mime, expected, encoding);
      result.data = std::make_shared<NSData>(std::move(state.body));
      return result;
    }
    result.error = errorForCurl(CURLE_TOO_MANY_REDIRECTS);
    return result;
  }

  // Drives one easy handle to its end in this thread's multi handle; cancel() wakes the poll.
  static CURLcode runInMulti(Task& task, CURLM* multi, CURL* easy) {
    curl_multi_add_handle(multi, easy);
    CURLcode code = CURLE_OK;
    int stillRunning = 1;
    while (true) {
      if (curl_multi_perform(multi, &stillRunning) != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      bool done = false;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          code = message->data.result;
          done = true;
        }
      }
      if (done || stillRunning == 0) break;
      if (task.cancelled.load()) {
        code = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    return code;
  }
};

URLLoader::URLLoader(int loadingThreads) : impl_(std::make_unique<Impl>()) {
  initCurlOnce();
  impl_->threadCount = std::max(1, loadingThreads);
  for (int i = 0; i <= impl_->threadCount; ++i) {
    bool finisher = i == impl_->threadCount;
    impl_->threads.emplace_back([this, finisher] { impl_->work(finisher); });
  }
}

URLLoader::~URLLoader() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    for (auto& [id, task] : impl_->live) {
      task->cancelled = true;
      if (task->multi) curl_multi_wakeup(task->multi);
    }
    impl_->cancelledQueue.clear();
    impl_->normalQueue.clear();
    impl_->lowQueue.clear();
  }
  impl_->wake.notify_all();
  for (auto& thread : impl_->threads) thread.join();
}

URLLoader& URLLoader::shared() {
  // What the loading threads use must outlive them at exit, so it is made first.
  RunLoop::main();
  NSURLCache::sharedURLCache();
  NSHTTPCookieStorage::sharedHTTPCookieStorage();
  static URLLoader loader;
  return loader;
}

bool URLLoader::isAppOriginURL(const NSURL& url) {
  return ns::lowercase(url.scheme()) == "http" && ns::lowercase(url.host()) == "app.localhost" &&
         (!url.port() || *url.port() == 80);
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
  impl_->wake.notify_all();
  return task->id;
}

void URLLoader::cancel(std::uint64_t id) {
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->live.find(id);
    if (it == impl_->live.end()) return;
    auto task = it->second;
    if (task->cancelled.exchange(true)) return;
    if (task->running) {
      if (task->multi) curl_multi_wakeup(task->multi);
      return;
    }
    // A waiting task jumps the queue, so its completion does not wait behind slow transfers.
    for (auto* queue : {&impl_->normalQueue, &impl_->lowQueue}) {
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

URLLoadResult URLLoader::loadSynchronously(Ref<NSURLRequest> request, Options options) {
  initCurlOnce();
  Task task;
  task.request = std::move(request);
  task.options = std::move(options);
  Multi multi(curl_multi_init());
  return Impl::execute(task, multi.get());
}
