#include "host/chromium/RequestInterceptor.h"

#include <algorithm>

#include "host/chromium/DevToolsConnection.h"
#include "platform/foundation/AppContent.h"
#include "platform/foundation/AppOrigin.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/JSONBytes.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURLCache.h"

namespace {

constexpr long long kYear = 365LL * 24 * 3600;

// Logs an answer that the browser refused.
DevToolsConnection::ReplyHandler unanswered(const std::string& method) {
  return [method](DevToolsConnection::Result r) {
    // A request cancelled by the page in the meantime is no fault of ours.
    if (!r.ok && r.error != DevToolsError::Closed &&
        r.message.find("Invalid InterceptionId") == std::string::npos)
      NSLog("request %@ not answered: %@", method, r.message);
  };
}

}  // namespace

RequestInterceptor::RequestInterceptor(DevToolsConnection& pipe, Options options)
    : pipe_(pipe),
      options_(std::move(options)),
      pool_(std::make_shared<NSOperationQueue>(options_.loadingThreads)) {
  gate_->interceptor = this;
  watchdog_ = std::thread([this] { watch(); });
}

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

RequestInterceptor::~RequestInterceptor() {
  {
    std::lock_guard lock(gate_->mutex);
    gate_->interceptor = nullptr;
  }
  shutdown();
  pool_->waitUntilAllOperationsAreFinished();
  pool_.reset();
}

void RequestInterceptor::shutdown() {
  std::unordered_map<std::string, Held> held;
  std::unordered_map<std::string, Pending> pending;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      held.swap(held_);
      pending.swap(pending_);
    }
  }
  // The loader fetches what the browser will not hand over now.
  for (auto& [id, p] : pending) p.offer->decline();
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

void RequestInterceptor::waitIdle() {
  pool_->waitUntilAllOperationsAreFinished();
}

RequestInterceptor::Counters RequestInterceptor::counters() const {
  std::lock_guard lock(mutex_);
  return counters_;
}

std::size_t RequestInterceptor::heldCount() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

RequestInterceptor::Paused RequestInterceptor::pausedFrom(const nlohmann::json& params) {
  Paused paused;
  auto text = [](const nlohmann::json& object, const char* key, std::string& into) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    into = it->get<std::string>();
    return true;
  };
  if (!params.is_object() || !text(params, "requestId", paused.requestId)) return paused;
  auto request = params.find("request");
  if (request == params.end() || !request->is_object()) return paused;
  paused.method = "GET";
  paused.wellFormed = text(*request, "url", paused.url) && text(*request, "method", paused.method);
  if (auto headers = request->find("headers"); headers != request->end() && headers->is_object())
    paused.headers = *headers;
  return paused;
}

void RequestInterceptor::requestPaused(const std::string& sessionId, const nlohmann::json& params,
                                       Hold hold) {
  auto paused = std::make_shared<const Paused>(pausedFrom(params));
  const std::string& requestId = paused->requestId;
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
  auto dispatchToPool = [this, paused] {
    pool_->addOperationWithBlock([this, paused] {
      try {
        handle(*paused);
      } catch (const std::exception& e) {
        NSLog("request handling failed: %@", e.what());
        answer(paused->requestId, "Fetch.failRequest", {{"errorReason", "Failed"}},
               &Counters::failed);
      }
    });
  };
  if (!hold) {
    dispatchToPool();
    return;
  }
  // The decision may come from any thread at any time, the interceptor gone by then.
  hold([gate = std::weak_ptr<Gate>(gate_), requestId, dispatchToPool](bool allow) {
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

void RequestInterceptor::handle(const Paused& paused) {
  const std::string& requestId = paused.requestId;
  if (!paused.wellFormed) {
    answer(requestId, "Fetch.failRequest", {{"errorReason", "Failed"}}, &Counters::failed);
    return;
  }
  const std::string& url = paused.url;
  const std::string& method = paused.method;

  auto parsed = NSURL::URLWithString(url);
  if (parsed && AppOrigin::isAppHost(*parsed) && !AppOrigin::isServable(*parsed)) {
    // Another spelling of the app's host (a user name, a port): not the app, and never the
    // network either.
    answer(requestId, "Fetch.failRequest", {{"errorReason", "AccessDenied"}}, &Counters::failed);
    return;
  }
  if (parsed && AppOrigin::isServable(*parsed)) {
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
    fulfil(requestId, status,
           {{"Content-Type", type},
            {"Content-Length", std::to_string(body.size())},
            {"Cache-Control", "no-cache"}},
           body, &Counters::fromFolder);
    return;
  }

  if (options_.consultCache && method == "GET") {
    if (auto cache = NSURLCache::sharedURLCache()) {
      if (parsed) {
        NSURLRequest nsRequest(parsed, method);
        if (paused.headers.is_object())
          for (const auto& [name, value] : paused.headers.items())
            if (value.is_string())
              nsRequest.setValueForHTTPHeaderField(value.get<std::string>(), name);
        auto offer = std::make_shared<ResponseBodyOffer>();
        nsRequest.setResponseBodyOffer(offer);
        auto cached = cache->cachedResponseForRequest(nsRequest);
        const bool bodyOwed = offer->keep();
        if (cached && cached->data()->length() > options_.maxFulfilledBytes) cached = nullptr;
        if (bodyOwed && !cached) {
          continueForBody(requestId, std::move(offer));
          return;
        }
        if (bodyOwed) offer->decline();
        if (cached) {
          const auto& data = cached->data();
          // Kept by the browser like a network answer, so the loads that follow are answered
          // there without pausing; whatever removes our copies clears the browser's too.
          const auto maxAge = options_.routedMaxAge.count();
          const std::string length = std::to_string(data->length());
          const std::string cacheControl =
              maxAge > 0 ? "max-age=" + std::to_string(maxAge) : std::string("no-store");
          const auto& type = cached->response() ? cached->response()->MIMEType() : std::nullopt;
          if (type)
            fulfil(requestId, 200,
                   {{"Content-Length", length},
                    {"Content-Type", *type},
                    {"Cache-Control", cacheControl}},
                   data->view(), &Counters::fromCache);
          else
            fulfil(requestId, 200, {{"Content-Length", length}, {"Cache-Control", cacheControl}},
                   data->view(), &Counters::fromCache);
          return;
        }
      }
    }
  }
  answer(requestId, "Fetch.continueRequest", nlohmann::json::object(), &Counters::continued);
}

std::optional<std::string> RequestInterceptor::release(const std::string& requestId,
                                                       Counter counter) {
  std::lock_guard lock(mutex_);
  auto it = held_.find(requestId);
  if (it == held_.end()) return std::nullopt;
  std::string sessionId = std::move(it->second.sessionId);
  held_.erase(it);
  if (counter) ++(counters_.*counter);
  return sessionId;
}

bool RequestInterceptor::fulfil(
    const std::string& requestId, int status,
    std::initializer_list<std::pair<std::string_view, std::string_view>> headers,
    std::string_view body, Counter counter) {
  // Written as text into one buffer sized for it: the body's base64 is encoded in place, and no
  // tree holds a second copy to be escaped again on the way out.
  std::size_t size = 96 + requestId.size() + 4 * ((body.size() + 2) / 3);
  for (const auto& [name, value] : headers) size += 24 + name.size() + value.size();
  std::string text;
  text.reserve(size);
  text += R"({"requestId":)";
  ns::appendJSONString(text, requestId);
  text += R"(,"responseCode":)";
  text += std::to_string(status);
  text += R"(,"responseHeaders":[)";
  bool first = true;
  for (const auto& [name, value] : headers) {
    text += first ? R"({"name":)" : R"(,{"name":)";
    first = false;
    ns::appendJSONString(text, name);
    text += R"(,"value":)";
    ns::appendJSONString(text, value);
    text += '}';
  }
  text += R"(],"body":")";
  ns::appendBase64(text, body);
  text += "\"}";
  return answerText(requestId, "Fetch.fulfillRequest", std::move(text), counter);
}

bool RequestInterceptor::answer(const std::string& requestId, const std::string& method,
                                nlohmann::json params, Counter counter) {
  auto sessionId = release(requestId, counter);
  if (!sessionId) return false;
  params["requestId"] = requestId;
  pipe_.send(method, std::move(params), *sessionId, unanswered(method));
  return true;
}

bool RequestInterceptor::answerText(const std::string& requestId, const std::string& method,
                                    std::string params, Counter counter) {
  auto sessionId = release(requestId, counter);
  if (!sessionId) return false;
  pipe_.sendText(method, std::move(params), *sessionId, unanswered(method));
  return true;
}

void RequestInterceptor::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, std::chrono::milliseconds(250));
    auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, std::string>> overdue;
    std::vector<Ref<ResponseBodyOffer>> unanswered;
    // A response that never paused (the page dropped the request): the loader fetches.
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.deadline <= now) {
        unanswered.push_back(std::move(it->second.offer));
        it = pending_.erase(it);
        ++counters_.bodiesDeclined;
      } else {
        ++it;
      }
    }
    for (auto it = held_.begin(); it != held_.end();) {
      if (it->second.deadline <= now) {
        overdue.emplace_back(it->first, it->second.sessionId);
        it = held_.erase(it);
        ++counters_.timedOut;
      } else {
        ++it;
      }
    }
    if (overdue.empty() && unanswered.empty()) continue;
    lock.unlock();
    for (auto& offer : unanswered) offer->decline();
    for (auto& [id, session] : overdue) {
      NSLog("request held too long, failed: %@", id);
      pipe_.send("Fetch.failRequest", {{"requestId", id}, {"errorReason", "TimedOut"}}, session);
    }
    lock.lock();
  }
}
