#pragma once
// Answers the page's paused requests. Each is answered exactly once: from the shared URL cache
// (asked on a small pool of loading threads, several requests at once), from the web content
// folder for the app's own origin, or by letting it go on to the network. A request that nobody
// answers within the bound is failed, and so is one whose handling goes wrong: interception is
// never switched off, so nothing reaches the network unhooked.
//
// A GET that goes on to the network carries the offer of its response's body to the URL cache;
// when the image loader takes it (a copy of a picture it lacks), the request is paused again
// with its response, and a success of a bounded, unencoded body is handed over as the browser
// received it, so the picture is downloaded once. Anything else (another status, a body of
// unknown or too great a length, a failed or vanished response) is declined, and the loader
// fetches the picture itself.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/foundation/NSOperationQueue.h"
#include "platform/foundation/ResponseBodyOffer.h"

class DevToolsConnection;

class RequestInterceptor {
 public:
  struct Options {
    std::filesystem::path webContentFolder;
    int loadingThreads = 4;
    std::chrono::milliseconds bound = std::chrono::seconds(30);
    bool consultCache = true;
    // Bodies above this go on to the network rather than through the connection.
    std::size_t maxFulfilledBytes = 48u << 20;
    // Response bodies above this are not taken from the browser for the image loader: they come
    // through the connection as base64 in one message.
    std::size_t maxHandedBodyBytes = 16u << 20;
    // How long the browser may keep an answer of the URL cache and answer it again by itself,
    // without asking; 0 keeps nothing, so every load asks again.
    std::chrono::seconds routedMaxAge{kDefaultRoutedMaxAge};
  };
  static constexpr std::chrono::seconds kDefaultRoutedMaxAge{600};
  // The bundle setting's value (a number of seconds, as a number or a text of digits) as a
  // freshness lifetime: the default when absent or malformed, at most a year.
  static std::chrono::seconds routedMaxAgeFromSetting(const nlohmann::json& value);
  struct Counters {
    std::uint64_t fromCache = 0, fromFolder = 0, continued = 0, failed = 0, timedOut = 0;
    // Response bodies handed to the image loader, and those it had to fetch itself.
    std::uint64_t bodiesHanded = 0, bodiesDeclined = 0;
  };

  RequestInterceptor(DevToolsConnection& pipe, Options options);
  ~RequestInterceptor();  // waits for the loading threads
  RequestInterceptor(const RequestInterceptor&) = delete;
  RequestInterceptor& operator=(const RequestInterceptor&) = delete;

  // A Fetch.requestPaused event (reader thread). `hold`, when given, is asked first and
  // answers through its callback whether the request may go on (false fails it as aborted).
  using Hold = std::function<void(std::function<void(bool allow)> decide)>;
  void requestPaused(const std::string& sessionId, const nlohmann::json& params, Hold hold = {});
  // A Fetch.requestPaused event at the response stage (reader thread): true when it is the
  // response of a request whose body was promised, which this then answers.
  bool responsePaused(const std::string& sessionId, const nlohmann::json& params);
  Counters counters() const;
  std::size_t heldCount() const;
  // Stops answering (the browser is closing): what is held is failed, and the watchdog has
  // ended when this returns, so the connection may go once the loading threads are idle. A
  // decision that comes later, even after the interceptor has gone, is dropped.
  void shutdown();
  // Waits until the loading threads have nothing left to run.
  void waitIdle();

 private:
  // What a hold's decision reaches: the interceptor while it lives, nothing after.
  struct Gate {
    std::mutex mutex;
    RequestInterceptor* interceptor = nullptr;
  };
  struct Held {
    std::string sessionId;
    std::chrono::steady_clock::time_point deadline;
  };
  // A request gone on for its response, whose body is owed to the offer's taker.
  struct Pending {
    Ref<ResponseBodyOffer> offer;
    std::chrono::steady_clock::time_point deadline;
  };
  // What the loading thread needs of a paused request, taken out of the event on the reader
  // thread: the event itself stays there.
  struct Paused {
    std::string requestId, url, method;
    nlohmann::json headers;   // an object, or null
    bool wellFormed = false;  // a request with a text URL and method
  };
  static Paused pausedFrom(const nlohmann::json& params);
  void handle(const Paused& paused);
  // What the loading thread needs of a paused response.
  struct PausedResponse {
    std::string requestId, sessionId, url;
    int status = 0;
    bool failed = false;  // the browser got no response (responseErrorReason)
    nlohmann::json headers;
  };
  static PausedResponse responseFrom(const nlohmann::json& params, const std::string& sessionId);
  // The body's length when it may be taken from the browser: a success, unencoded, of a known
  // length within the bound; none otherwise.
  static std::optional<std::size_t> takableLength(const PausedResponse& response,
                                                  std::size_t bound);
  // Goes on to the network with its response to be paused, the offer's bytes owed.
  void continueForBody(const std::string& requestId, Ref<ResponseBodyOffer> offer);
  void handleResponse(const PausedResponse& response, const Ref<ResponseBodyOffer>& offer);
  // The body as the browser sent it (base64 or text) handed to the offer, or declined.
  void handOver(const PausedResponse& response, const Ref<ResponseBodyOffer>& offer,
                const nlohmann::json& reply, std::size_t length);
  void countBody(bool handed);
  // The offer owed for the request, taken off the pending ones; none when there is none.
  Ref<ResponseBodyOffer> takePending(const std::string& requestId);
  using Counter = std::uint64_t Counters::*;
  // Answers once: false when the request was already answered (or failed by the bound). The
  // counter, when given, counts it under the same lock that takes the request off the held.
  bool answer(const std::string& requestId, const std::string& method, nlohmann::json params,
              Counter counter = nullptr);
  // The same with the params written as text (they name the request themselves).
  bool answerText(const std::string& requestId, const std::string& method, std::string params,
                  Counter counter);
  // Takes the request off the held (counting it); its session, or none when already answered.
  std::optional<std::string> release(const std::string& requestId, Counter counter);
  // Fulfils with a body, writing the message directly.
  bool fulfil(const std::string& requestId, int status,
              std::initializer_list<std::pair<std::string_view, std::string_view>> headers,
              std::string_view body, Counter counter);
  void watch();
  bool isStopping() const;

  DevToolsConnection& pipe_;
  Options options_;
  Ref<NSOperationQueue> pool_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::unordered_map<std::string, Held> held_;
  std::unordered_map<std::string, Pending> pending_;
  Counters counters_;
  bool stopping_ = false;
  std::thread watchdog_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};
