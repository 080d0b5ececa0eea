// The bodies of responses that the browser receives for the image loader's copies: the request
// goes on with its response to be paused, and a success of a bounded length is handed over as
// the browser received it; anything else is declined, and the loader fetches the picture itself.
// Every paused response is answered once, the page first, whatever happens to the body.
#include <algorithm>
#include <map>

#include "host/chromium/DevToolsConnection.h"
#include "host/chromium/RequestInterceptor.h"
#include "platform/foundation/JSONBytes.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURLResponse.h"

void RequestInterceptor::continueForBody(const std::string& requestId,
                                         Ref<ResponseBodyOffer> offer) {
  // Known before the browser can pause the response, which may come before answer() returns.
  {
    std::lock_guard lock(mutex_);
    pending_[requestId] = {offer, std::chrono::steady_clock::now() + options_.bound};
  }
  if (!answer(requestId, "Fetch.continueRequest", {{"interceptResponse", true}},
              &Counters::continued)) {
    // Answered already (by the bound): no response of it will pause.
    if (auto owed = takePending(requestId)) {
      countBody(false);
      owed->decline();
    }
  }
}

Ref<ResponseBodyOffer> RequestInterceptor::takePending(const std::string& requestId) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(requestId);
  if (it == pending_.end()) return nullptr;
  auto offer = std::move(it->second.offer);
  pending_.erase(it);
  return offer;
}

void RequestInterceptor::countBody(bool handed) {
  std::lock_guard lock(mutex_);
  ++(handed ? counters_.bodiesHanded : counters_.bodiesDeclined);
}

RequestInterceptor::PausedResponse RequestInterceptor::responseFrom(const nlohmann::json& params,
                                                                    const std::string& sessionId) {
  PausedResponse response;
  response.sessionId = sessionId;
  response.requestId = params.value("requestId", std::string());
  if (auto request = params.find("request"); request != params.end() && request->is_object())
    if (auto url = request->find("url"); url != request->end() && url->is_string())
      response.url = url->get<std::string>();
  response.failed = params.contains("responseErrorReason");
  if (auto status = params.find("responseStatusCode");
      status != params.end() && status->is_number_integer())
    response.status = static_cast<int>(std::clamp<long long>(status->get<long long>(), 0, 999));
  if (auto headers = params.find("responseHeaders"); headers != params.end() && headers->is_array())
    response.headers = *headers;
  return response;
}

std::optional<std::size_t> RequestInterceptor::takableLength(const PausedResponse& response,
                                                             std::size_t bound) {
  if (response.failed || response.status < 200 || response.status > 299) return std::nullopt;
  std::optional<std::size_t> length;
  for (const auto& header : response.headers) {
    if (!header.is_object()) continue;
    const auto name = ns::lowercase(header.value("name", std::string()));
    const auto value = header.value("value", std::string());
    // An encoded body grows when the browser decodes it: its length bounds nothing.
    if (name == "content-encoding" && ns::lowercase(value) != "identity") return std::nullopt;
    if (name != "content-length") continue;
    if (length || value.empty() || value.size() > 12 ||
        value.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    length = static_cast<std::size_t>(std::stoull(value));
  }
  if (!length || *length == 0 || *length > bound) return std::nullopt;
  return length;
}

bool RequestInterceptor::responsePaused(const std::string& sessionId,
                                        const nlohmann::json& params) {
  if (!params.is_object()) return false;
  auto it = params.find("requestId");
  if (it == params.end() || !it->is_string()) return false;
  auto offer = takePending(it->get<std::string>());
  if (!offer) return false;
  auto response = std::make_shared<const PausedResponse>(responseFrom(params, sessionId));
  bool stopping;
  {
    std::lock_guard lock(mutex_);
    stopping = stopping_;
    if (!stopping)
      held_[response->requestId] = {sessionId, std::chrono::steady_clock::now() + options_.bound};
  }
  if (stopping) {
    pipe_.send("Fetch.failRequest",
               {{"requestId", response->requestId}, {"errorReason", "Aborted"}}, sessionId);
    offer->decline();
    return true;
  }
  pool_->addOperationWithBlock([this, response, offer] {
    try {
      handleResponse(*response, offer);
    } catch (const std::exception& e) {
      NSLog("response handling failed: %@", e.what());
      answer(response->requestId, "Fetch.continueRequest", nlohmann::json::object());
      offer->decline();
    }
  });
  return true;
}

void RequestInterceptor::handleResponse(const PausedResponse& response,
                                        const Ref<ResponseBodyOffer>& offer) {
  const auto bound =
      std::min({options_.maxHandedBodyBytes, options_.maxFulfilledBytes, offer->maxBytes()});
  const auto length = takableLength(response, bound);
  if (!length) {
    answer(response.requestId, "Fetch.continueRequest", nlohmann::json::object());
    countBody(false);
    offer->decline();
    return;
  }
  // The page's answer waits for the body's reply (no other command may touch the request before
  // it); the bytes are decoded on a loading thread after the page has them.
  auto gate = std::weak_ptr<Gate>(gate_);
  pipe_.send("Fetch.getResponseBody", {{"requestId", response.requestId}}, response.sessionId,
             [gate, response, offer, length = *length](DevToolsConnection::Result r) {
               auto open = gate.lock();
               std::unique_lock<std::mutex> lock;
               if (open) lock = std::unique_lock(open->mutex);
               RequestInterceptor* self = open ? open->interceptor : nullptr;
               if (!self) {
                 offer->decline();
                 return;
               }
               self->answer(response.requestId, "Fetch.continueRequest", nlohmann::json::object());
               if (!r.ok) {
                 self->countBody(false);
                 offer->decline();
                 return;
               }
               auto reply = std::make_shared<nlohmann::json>(std::move(r.result));
               self->pool_->addOperationWithBlock([self, response, offer, reply, length] {
                 try {
                   self->handOver(response, offer, *reply, length);
                 } catch (const std::exception& e) {
                   NSLog("response body handling failed: %@", e.what());
                   offer->decline();
                 }
               });
             });
}

void RequestInterceptor::handOver(const PausedResponse& response,
                                  const Ref<ResponseBodyOffer>& offer, const nlohmann::json& reply,
                                  std::size_t length) {
  std::optional<std::string> bytes;
  auto body = reply.find("body");
  if (body != reply.end() && body->is_string()) {
    const auto& text = body->get_ref<const std::string&>();
    auto encoded = reply.find("base64Encoded");
    if (encoded != reply.end() && encoded->is_boolean() && encoded->get<bool>()) {
      // Refused unread when it could not be the length the headers promised.
      if (text.size() <= 4 * ((length + 2) / 3)) bytes = ns::base64Decode(text);
    } else {
      bytes = text;
    }
  }
  if (!bytes || bytes->size() != length) {
    countBody(false);
    offer->decline();
    return;
  }
  std::map<std::string, std::string> headers;
  std::optional<std::string> mimeType;
  for (const auto& header : response.headers) {
    if (!header.is_object()) continue;
    auto name = ns::lowercase(header.value("name", std::string()));
    auto value = header.value("value", std::string());
    if (name == "content-type") mimeType = value.substr(0, value.find(';'));
    headers[std::move(name)] = std::move(value);
  }
  auto httpResponse = std::make_shared<NSHTTPURLResponse>(
      NSURL::URLWithString(response.url), response.status, std::move(headers), std::move(mimeType),
      static_cast<long long>(length), std::nullopt);
  countBody(true);
  offer->deliver(std::move(httpResponse), NSData::dataWithString(*bytes));
}
