/*
 * Runs a request as a chain of hops on the calling thread, each with a fresh easy handle and a
 * fresh Hop that libcurl's callbacks fill. perform sets the hop up, runInMulti drives it in the
 * channel's multi handle, and perform then checks cancellation, the size flags and curl's code, in
 * that order, before it reads the answer. A redirect rewrites the URL, and sometimes the method
 * and body, for the next hop. Cookies and the deadline are shared by the whole chain. Another
 * thread stops it by setting the cancelled flag first and then calling wake().
 */
#include "platform/foundation/HttpTransfer.h"

#include <curl/curl.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/AppOrigin.h"
#include "platform/foundation/HttpResponseHeaders.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSString.h"
#include "platform/foundation/NSURLError.h"

namespace {

using Clock = std::chrono::steady_clock;
// Counts redirects followed, not requests: hops 0 to 10 make up to 11 requests.
constexpr int kMaxRedirects = 10;
// A response's head is kept whole in memory (cookies and stored headers come from it), so it is
// bounded: real servers send a few dozen lines and a few kilobytes; a server that sends more is
// refused rather than followed until memory runs out.
constexpr std::size_t kMaxHeaderLines = 1000;
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

Ref<NSError> cancelledError() {
  return NSURLErrorWithCode(NSURLErrorCancelled, "cancelled");
}
Ref<NSError> tooLargeError() {
  return NSURLErrorWithCode(NSURLErrorDataLengthExceedsMaximum, "resource exceeds maximum size");
}

Ref<NSError> errorForCurl(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return NSURLErrorWithCode(NSURLErrorTimedOut, "The request timed out.");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return NSURLErrorWithCode(NSURLErrorCannotFindHost,
                                "A server with the specified hostname could not be found.");
    case CURLE_COULDNT_CONNECT:
      return NSURLErrorWithCode(NSURLErrorCannotConnectToHost, "Could not connect to the server.");
    case CURLE_FILESIZE_EXCEEDED:
      return tooLargeError();
    case CURLE_URL_MALFORMAT:
      return NSURLErrorWithCode(NSURLErrorBadURL, "bad URL");
    case CURLE_UNSUPPORTED_PROTOCOL:
      return NSURLErrorWithCode(NSURLErrorUnsupportedURL, "unsupported URL");
    case CURLE_TOO_MANY_REDIRECTS:
      return NSURLErrorWithCode(NSURLErrorHTTPTooManyRedirects, "too many HTTP redirects");
    // A body that ends short of its declared length (CURLE_PARTIAL_FILE) counts as a lost
    // connection, so perform returns an error and not the truncated bytes.
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
      return NSURLErrorWithCode(NSURLErrorNetworkConnectionLost,
                                "The network connection was lost.");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return NSURLErrorWithCode(
          NSURLErrorSecureConnectionFailed,
          "An SSL error has occurred and a secure connection to the server cannot be "
          "made.");
    default:
      return NSURLErrorWithCode(NSURLErrorUnknown, curl_easy_strerror(code));
  }
}

// The absolute form of a Location value, relative to the URL that answered with it.
Ref<NSURL> resolveLocation(const NSURL& base, const std::string& location) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  // Setting a URL on a handle that already holds one resolves it against the first: base path /a/b
  // with location "c" gives /a/c. The flag lets schemes libcurl does not support parse too,
  // leaving the decision to perform.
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

// One hop of an HTTP transfer: what libcurl hands back through its callbacks.
struct Hop {
  const URLLoader::Options* options = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  std::vector<std::uint8_t> body;
  HttpResponseHeaders headers;
  // Returning 0 from a callback gives curl the same write error whatever the reason, so these
  // flags record which limit was hit.
  bool tooLarge = false;
  bool headTooLarge = false;
  std::size_t headLines = 0, headBytes = 0;  // over every status line and header of the hop

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* hop = static_cast<Hop*>(self);
    std::string_view line(data, size * count);
    // The counters are not reset when takeLine meets a new status line, so interim responses such
    // as 100 Continue draw on the same allowance.
    hop->headBytes += line.size();
    if (++hop->headLines > kMaxHeaderLines || hop->headBytes > kMaxHeaderBytes) {
      hop->headTooLarge = true;
      return 0;
    }
    hop->headers.takeLine(line);
    return size * count;
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* hop = static_cast<Hop*>(self);
    std::size_t bytes = size * count;
    if (hop->cancelled->load()) return 0;
    // Counts bytes after curl has undone any compression, so a small compressed answer that
    // inflates past the limit is stopped too. A body of exactly maxBytes passes.
    if (hop->body.size() + bytes > hop->options->maxBytes) {
      hop->tooLarge = true;
      return 0;
    }
    hop->body.insert(hop->body.end(), data, data + bytes);
    if (hop->options->progress) {
      // Runs on the transferring thread. The total is -1 when no length was declared, and for a
      // compressed body it is the compressed size, so the first number can exceed it.
      hop->options->progress(static_cast<long long>(hop->body.size()),
                             hop->headers.expectedLength());
    }
    return bytes;
  }
};

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Drives one easy handle to its end in this thread's multi handle; a wake() ends the poll early.
CURLcode runInMulti(const std::atomic<bool>& cancelled, CURLM* multi, CURL* easy) {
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
    // The result is copied out here because a message does not survive curl_multi_remove_handle.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        code = message->data.result;
        done = true;
      }
    }
    if (done || stillRunning == 0) break;
    if (cancelled.load()) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Waits up to 1000 ms for socket activity. A wakeup sent just before this call still ends it
    // at once, so a cancellation between the test above and the wait is not missed.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // The easy handle must leave the multi handle before perform frees it, on error paths as well;
  // the multi handle stays usable for the next hop.
  curl_multi_remove_handle(multi, easy);
  return code;
}

}  // namespace

// The multi handle owns the connection pool, so keeping it between transfers lets later ones reuse
// open connections.
struct HttpTransfer::Channel::Handle {
  CURLM* multi = curl_multi_init();
  ~Handle() { curl_multi_cleanup(multi); }
};

void HttpTransfer::initialize() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Bodies of up to the loaders' bounds (16 MiB for images) grow and are freed on the loading
    // threads. Left to itself, glibc raises its mmap threshold to the size of each large block
    // freed, after which such blocks come from per-thread heaps that keep them: hostile servers
    // answering with endless or inflating bodies then left the resident size hundreds of MiB
    // higher. A fixed threshold keeps large blocks mapped and gives them back when freed.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
  });
}

HttpTransfer::Channel::Channel() {
  // Must come before the Handle is made, since its curl_multi_init needs the global set-up.
  initialize();
  handle_ = std::make_unique<Handle>();
}
HttpTransfer::Channel::~Channel() = default;

void HttpTransfer::Channel::wake() {
  curl_multi_wakeup(handle_->multi);
}

URLLoadResult HttpTransfer::perform(const NSURLRequest& request, const URLLoader::Options& options,
                                    const std::atomic<bool>& cancelled, Channel& channel) {
  URLLoadResult result;
  double seconds = options.timeoutSeconds;
  // The shorter positive limit wins: 30 and 10 give 10, 0 and 10 give 10, and with neither
  // positive there is no deadline.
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
      // A spent deadline has to end here, because passing 0 to CURLOPT_TIMEOUT_MS means no limit.
      // The deadline spans the chain: with 10 s allowed and 4 s used by the first hop, the second
      // gets about 6000 ms.
      if (remaining <= 0) {
        result.error = errorForCurl(CURLE_OPERATION_TIMEDOUT);
        return result;
      }
    }
    Easy easy(curl_easy_init());
    Hop state;
    state.options = &options;
    state.cancelled = &cancelled;
    curl_easy_setopt(easy.get(), CURLOPT_URL, url->absoluteString().c_str());
    curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(remaining));
    if (options.stallTimeoutSeconds > 0) {
      curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
      // Rounded to whole seconds and raised to at least 1: 0.4 would round to 0, which turns the
      // stall check off.
      curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_TIME,
                       std::max(1L, std::lround(options.stallTimeoutSeconds)));
    }
    // Refuses early when the server declares too much; onBody covers undeclared and inflated
    // bodies.
    curl_easy_setopt(easy.get(), CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(options.maxBytes));
    curl_easy_setopt(easy.get(), CURLOPT_ACCEPT_ENCODING,
                     options.acceptEncoding ? options.acceptEncoding->c_str() : "");
    curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &Hop::onHeader);
    curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &state);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Hop::onBody);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &state);
    if (method == "GET") {
      curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
    } else {
      // Given a body, curl would send POST, so for other methods only the verb is replaced and the
      // body handling stays.
      if (method != "POST") curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
      if (method == "POST" || !body.empty()) {
        // The size goes first because COPYPOSTFIELDS copies that many bytes at once; without it
        // curl would look for a closing zero in binary data. An empty vector may have a null
        // data(), hence the "".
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
    // A Cookie header set by the request wins, and the store's cookies are then left out.
    if (!hasCookie) {
      if (auto cookies = jar->cookieHeaderForURL(*url))
        raw = curl_slist_append(raw, ("Cookie: " + *cookies).c_str());
    }
    // A name with nothing after the colon removes the header, so curl does not send Expect:
    // 100-continue and wait before a larger body.
    raw = curl_slist_append(raw, "Expect:");
    // libcurl keeps only the pointer, so the list has to live until the transfer ends.
    HeaderList headers(raw);
    curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());

    CURLcode code = runInMulti(cancelled, channel.handle_->multi, easy.get());
    // Checked before the code, because a cancelled or oversized transfer also ends with a curl
    // error, which would map to a misleading one.
    if (cancelled.load()) {
      result.error = cancelledError();
      return result;
    }
    if (state.tooLarge) {
      result.error = tooLargeError();
      return result;
    }
    if (state.headTooLarge) {
      result.error = NSURLErrorWithCode(NSURLErrorCannotParseResponse,
                                        "response head exceeds 1000 lines or 256 KiB");
      return result;
    }
    if (code != CURLE_OK) {
      result.error = errorForCurl(code);
      return result;
    }

    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // Cookies are stored before the redirect is considered, so one set by a redirecting answer can
    // be sent on the next hop.
    jar->setCookiesFromHeaders(state.headers.values("set-cookie"), *url,
                               request.mainDocumentURL().get());

    auto location = state.headers.field("location");
    if (isRedirect(status) && location) {
      auto next = resolveLocation(*url, *location);
      if (next && AppOrigin::isAppHost(*next)) {
        // The app's own host is never reached over the network, whoever points at it.
        result.error = NSURLErrorWithCode(NSURLErrorRedirectToNonExistentLocation,
                                          "redirected to the app's own host");
        return result;
      }
      // A Location that cannot be resolved or leads to another scheme is not followed; the 3xx
      // answer itself is returned.
      std::string nextScheme = next ? ns::lowercase(next->scheme()) : "";
      if (next && (nextScheme == "http" || nextScheme == "https")) {
        // Hop 10 has used the tenth redirect, so one more leaves the loop for the error at the
        // end.
        if (hop == kMaxRedirects) break;
        if (options.allowRedirect && !options.allowRedirect(*url, *next)) {
          result.error = NSURLErrorWithCode(NSURLErrorAppTransportSecurityRequiresSecureConnection,
                                            "redirect refused");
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

    auto all = state.headers.combined();
    // Must run before the map is moved into the response below.
    auto [mime, encoding] = HttpResponseHeaders::splitContentType(
        all.contains("content-type") ? all["content-type"] : "");
    long long expected = state.headers.expectedLength() >= 0 ? state.headers.expectedLength() : -1;
    result.response = std::make_shared<NSHTTPURLResponse>(url, static_cast<int>(status),
                                                          std::move(all), mime, expected, encoding);
    result.data = std::make_shared<NSData>(std::move(state.body));
    return result;
  }
  result.error = errorForCurl(CURLE_TOO_MANY_REDIRECTS);
  return result;
}
