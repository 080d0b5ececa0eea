/*
 * Answers requests the browser has paused, over the DevTools connection. A request is entered in
 * held_ with a deadline, waits for a decision if one is asked for, and is then handled on the
 * operation pool: the app's own origin from the content folder, other GETs from the shared URL
 * cache where possible, the rest passed on to the network. Pool, watchdog and shutdown compete for
 * each entry, and whichever removes it from held_ under mutex_ sends the reply. Decisions may
 * arrive after destruction, so they reach the object through gate_.
 */
#include "host/RequestInterceptor.h"

#include <algorithm>

#include "host/DevToolsConnection.h"
#include "platform/foundation/AppContent.h"
#include "platform/foundation/AppOrigin.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/JSONBytes.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURLCache.h"

namespace {

nlohmann::json header(const std::string& name, const std::string& value) {
  return {{"name", name}, {"value", value}};
}

// 31,536,000 seconds, the upper limit for the max-age taken from the setting.
constexpr long long kYear = 365LL * 24 * 3600;

}  // namespace

// The watchdog starts in the body because it uses mutex_, held_ and wake_, which must be
// constructed by then.
RequestInterceptor::RequestInterceptor(DevToolsConnection& pipe, Options options)
    : pipe_(pipe),
      options_(std::move(options)),
      pool_(std::make_shared<NSOperationQueue>(options_.loadingThreads)) {
  gate_->interceptor = this;
  watchdog_ = std::thread([this] { watch(); });
}

// Accepts a JSON integer or a string of digits; a negative number, "-5", "1h" or an empty string
// gives the default. The limit of 12 digits keeps stoll from overflowing. "3600" gives 3600 s,
// "99999999999" is cut to a year, and 0 is kept, which handle() turns into "no-store".
std::chrono::seconds RequestInterceptor::routedMaxAgeFromSetting(const nlohmann::json& value) {
  long long seconds = -1;
  if (value.is_number_integer()) {
    seconds = value.get<long long>();
  } else if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (!text.empty() && text.size() <= 12 &&
        text.find_first_not_of("0123456789") == std::string::npos)
      seconds = std::stoll(text);
  }
  if (seconds < 0) return kDefaultRoutedMaxAge;
  return std::chrono::seconds(std::min(seconds, kYear));
}

// The order matters: clearing the gate first makes later decisions drop themselves, shutdown()
// then ends the watchdog, and waiting for the pool lets running operations, which capture this,
// finish while the members still exist.
RequestInterceptor::~RequestInterceptor() {
  {
    std::lock_guard lock(gate_->mutex);
    gate_->interceptor = nullptr;
  }
  shutdown();
  pool_->waitUntilAllOperationsAreFinished();
  pool_.reset();
}

// Can be called again, as the destructor does: the second call finds stopping_ set and the
// watchdog joined, and sends nothing.
void RequestInterceptor::shutdown() {
  std::map<std::string, Held> held;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      // Taking the entries in the same locked step that sets stopping_ means a pool operation
      // still running finds nothing in answer(), so no request gets two replies.
      held.swap(held_);
    }
  }
  wake_.notify_all();
  // The watchdog may be sending on the connection right now: it is done before we return.
  if (watchdog_.joinable() && std::this_thread::get_id() != watchdog_.get_id()) watchdog_.join();
  for (auto& [id, h] : held)
    pipe_.send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "Aborted"}}, h.sessionId);
}

bool RequestInterceptor::isStopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

// Waits for pool operations only; a request whose decision is still pending has no operation yet
// and is not waited for.
void RequestInterceptor::waitIdle() {
  pool_->waitUntilAllOperationsAreFinished();
}

RequestInterceptor::Counters RequestInterceptor::counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

// Counts requests awaiting a decision as well as those queued or being handled.
std::size_t RequestInterceptor::heldCount() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

// Registers the request before anything can answer it, since answer() ignores an id that is not in
// held_. The deadline runs from here and so includes the time a decision takes: if permission
// comes after the watchdog has failed the request, handle() still runs but its answer is dropped.
void RequestInterceptor::requestPaused(const std::string& sessionId, const nlohmann::json& params,
                                       Hold hold) {
  std::string requestId = params.value("requestId", std::string());
  if (requestId.empty()) return;
  bool stopping;
  {
    std::lock_guard lock(mutex_);
    stopping = stopping_;
    if (!stopping)
      held_[requestId] = {sessionId, std::chrono::steady_clock::now() + options_.bound};
  }
  if (stopping) {
    // Still answered: a paused request is never left for the browser to keep forever.
    pipe_.send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}},
               sessionId);
    return;
  }
  auto dispatchToPool = [this, sessionId, params] {
    pool_->addOperationWithBlock([this, sessionId, params] {
      // A throw, such as from params without "request", must still end in a reply. answer()
      // returns false if the request was already answered, so it is then neither failed twice nor
      // counted.
      try {
        handle(sessionId, params);
      } catch (const std::exception& e) {
        NSLog("request handling failed: %@", e.what());
        if (answer(params.value("requestId", std::string()), "Fetch.failRequest",
                   {{"errorReason", "Failed"}})) {
          std::lock_guard lock(mutex_);
          ++counters_.failed;
        }
      }
    });
  };
  if (!hold) {
    dispatchToPool();
    return;
  }
  // The decision may come from any thread at any time, the interceptor gone by then.
  hold([gate = std::weak_ptr<Gate>(gate_), requestId, dispatchToPool](bool allow) {
    // The gate's mutex stays locked for the whole decision, so the destructor cannot get past
    // clearing the pointer while self is in use. The lock is declared after the shared pointer and
    // thus released before the gate can be freed. The order is gate mutex, then mutex_.
    auto open = gate.lock();
    std::unique_lock<std::mutex> lock;
    if (open) lock = std::unique_lock(open->mutex);
    RequestInterceptor* self = open ? open->interceptor : nullptr;
    if (!self || self->isStopping()) {
      NSLog("a decision on request %@ came after the browser closed; dropped", requestId);
      return;
    }
    if (allow) {
      dispatchToPool();
    } else {
      self->answer(requestId, "Fetch.failRequest", {{"errorReason", "Aborted"}});
    }
  });
}

void RequestInterceptor::handle(const std::string& sessionId, const nlohmann::json& params) {
  (void)sessionId;
  const std::string requestId = params.value("requestId", std::string());
  const auto& request = params.at("request");
  const std::string url = request.value("url", std::string());
  const std::string method = request.value("method", std::string("GET"));

  // Locks mutex_ itself, so it must not be called with that mutex held; answer() has released it
  // by the time it returns.
  auto bump = [this](std::uint64_t Counters::*field) {
    std::lock_guard lock(mutex_);
    ++(counters_.*field);
  };

  auto parsed = NSURL::URLWithString(url);
  if (parsed && AppOrigin::isAppHost(*parsed) && !AppOrigin::isServable(*parsed)) {
    // Another spelling of the app's host (a user name, a port): not the app, and never the
    // network either.
    bump(&Counters::failed);
    answer(requestId, "Fetch.failRequest", {{"errorReason", "AccessDenied"}});
    return;
  }
  if (parsed && AppOrigin::isServable(*parsed)) {
    // The defaults describe a missing file: they stand when the path does not resolve or the file
    // cannot be read. The branches below replace them for a wrong method, a file within the size
    // limit and one above it.
    std::string path = parsed->path().empty() ? "/" : parsed->path();
    int status = 404;
    std::string body = "Not Found";
    std::string type = "text/plain; charset=utf-8";
    if (method != "GET" && method != "HEAD") {
      status = 405;
      body = "Method Not Allowed";
    } else if (auto file = AppContent::resolve(path, options_.webContentFolder)) {
      auto contents = ns::readFile(*file);
      if (contents && contents->size() <= options_.maxFulfilledBytes) {
        status = 200;
        body = std::move(*contents);
        type = AppContent::mimeTypeForPath(*file);
        if (AppContent::isTextType(type)) type += "; charset=utf-8";
      } else if (contents) {
        status = 413;
        body = "Too Large";
      }
    }
    if (method == "HEAD") body.clear();
    nlohmann::json headers = nlohmann::json::array(
        {header("Content-Type", type), header("Content-Length", std::to_string(body.size())),
         header("Cache-Control", "no-cache")});
    // Counted only if this call sent the reply; 404, 405 and 413 answers count as fromFolder too.
    if (answer(requestId, "Fetch.fulfillRequest",
               {{"responseCode", status},
                {"responseHeaders", headers},
                {"body", ns::base64Encode(body)}}))
      bump(&Counters::fromFolder);
    return;
  }

  if (options_.consultCache && method == "GET") {
    if (auto cache = NSURLCache::sharedURLCache()) {
      if (auto nsurl = NSURL::URLWithString(url)) {
        NSURLRequest nsRequest(nsurl, method);
        if (request.contains("headers") && request["headers"].is_object())
          for (const auto& [name, value] : request["headers"].items())
            if (value.is_string())
              nsRequest.setValueForHTTPHeaderField(value.get<std::string>(), name);
        // The page's own headers were copied onto the lookup request above, so the cache can take
        // them into account. A copy larger than maxFulfilledBytes is not used, and the request
        // goes on to the network.
        if (auto cached = cache->cachedResponseForRequest(nsRequest)) {
          const auto& data = cached->data();
          if (data->length() <= options_.maxFulfilledBytes) {
            nlohmann::json headers =
                nlohmann::json::array({header("Content-Length", std::to_string(data->length()))});
            if (cached->response() && cached->response()->MIMEType())
              headers.push_back(header("Content-Type", *cached->response()->MIMEType()));
            // Kept by the browser like a network answer, so the loads that follow are answered
            // there without pausing; whatever removes our copies clears the browser's too.
            const auto maxAge = options_.routedMaxAge.count();
            headers.push_back(header("Cache-Control", maxAge > 0
                                                          ? "max-age=" + std::to_string(maxAge)
                                                          : std::string("no-store")));
            if (answer(requestId, "Fetch.fulfillRequest",
                       {{"responseCode", 200},
                        {"responseHeaders", headers},
                        {"body", ns::base64Encode(data->view())}}))
              bump(&Counters::fromCache);
            return;
          }
        }
      }
    }
  }
  // Reached by URLs that do not parse, methods other than GET, cache misses and oversized copies.
  if (answer(requestId, "Fetch.continueRequest", nlohmann::json::object()))
    bump(&Counters::continued);
}

// The one way a handled or refused request is replied to. Finding and erasing the entry under one
// lock claims the request; false means the watchdog, shutdown() or an earlier answer had it first,
// and nothing is sent.
bool RequestInterceptor::answer(const std::string& requestId, const std::string& method,
                                nlohmann::json params) {
  std::string sessionId;
  {
    std::lock_guard lock(mutex_);
    auto it = held_.find(requestId);
    if (it == held_.end()) return false;
    sessionId = it->second.sessionId;
    held_.erase(it);
  }
  params["requestId"] = requestId;
  pipe_.send(method, std::move(params), sessionId,
             [requestId, method](DevToolsConnection::Result r) {
               // A request cancelled by the page in the meantime is no fault of ours.
               if (!r.ok && r.error != DevToolsError::Closed &&
                   r.message.find("Invalid InterceptionId") == std::string::npos)
                 NSLog("request %@ not answered: %@", method, r.message);
             });
  return true;
}

// Wakes at least every 250 ms, so a request is failed up to about that long after its deadline. An
// early wake does no harm, as the deadlines are compared afresh each time.
void RequestInterceptor::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, std::chrono::milliseconds(250));
    auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, std::string>> overdue;
    for (auto it = held_.begin(); it != held_.end();) {
      if (it->second.deadline <= now) {
        overdue.emplace_back(it->first, it->second.sessionId);
        // Erasing under the lock claims the request, so a late answer() for it sends nothing.
        it = held_.erase(it);
        ++counters_.timedOut;
      } else {
        ++it;
      }
    }
    if (overdue.empty()) continue;
    // Sending happens unlocked so that other threads can go on registering and answering requests.
    lock.unlock();
    for (auto& [id, session] : overdue) {
      NSLog("request held too long, failed: %@", id);
      pipe_.send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "TimedOut"}}, session);
    }
    // Both the loop condition and wait_for need the lock held. A shutdown during the sends is seen
    // here at once, without another wait.
    lock.lock();
  }
}
