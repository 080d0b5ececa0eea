#include "host/webkit/RequestHookShared.h"

#include <strings.h>

#include "host/webkit/GLibHeld.h"
#include "host/webkit/Guarded.h"
#include "host/webkit/RequestHookProtocol.h"
#include "host/webkit/SoupHeaders.h"
#include "platform/foundation/NSCachedURLResponse.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURL.h"
#include "platform/foundation/NSURLCache.h"
#include "platform/foundation/NSURLRequest.h"
#include "platform/foundation/NSURLResponse.h"

namespace {

const std::string* headerNamed(const Headers& headers, const char* name) {
  for (const auto& [key, value] : headers)
    if (::strcasecmp(key.c_str(), name) == 0) return &value;
  return nullptr;
}

Headers schemeRequestHeaders(WebKitURISchemeRequest* request) {
  Headers headers;
  forEachHeader(webkit_uri_scheme_request_get_http_headers(request),
                [&](const char* name, const char* value) {
                  headers[name] = value;
                  return headers.size() < 200;
                });
  return headers;
}

// The original URL from corvel-cache://hit/?u=<escaped>; empty when the URL is not of that form.
std::string originalURL(const char* uri) {
  std::string text = uri ? uri : "";
  std::string prefix = RequestHookProtocol::kPrefix;
  if (text.compare(0, prefix.size(), prefix) != 0) return {};
  GCharsRef unescaped(g_uri_unescape_string(text.c_str() + prefix.size(), nullptr));
  return unescaped.text();
}

void fail(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

bool corsAllows(const std::string& origin, const Headers& headers) {
  const std::string* allowed = headerNamed(headers, "Access-Control-Allow-Origin");
  return allowed && (*allowed == "*" || *allowed == origin);
}

std::optional<PinnedAnswer> RequestHook::Shared::lookup(const std::string& url,
                                                        const Headers& headers) {
  auto cache = NSURLCache::sharedURLCache();
  auto parsed = NSURL::URLWithString(url);
  if (!cache || !parsed) return std::nullopt;
  NSURLRequest request(parsed, "GET");
  for (const auto& [name, value] : headers) request.setValueForHTTPHeaderField(value, name);
  auto cached = cache->cachedResponseForRequest(request);
  if (!cached || !cached->data() || cached->data()->length() > options.maxAnswerBytes)
    return std::nullopt;
  PinnedAnswer answer;
  answer.bytes = cached->data();
  if (const auto& response = cached->response()) {
    answer.mimeType = response->MIMEType().value_or("");
    if (auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(response))
      answer.headers = http->allHeaderFields();
  }
  if (const std::string* origin = headerNamed(headers, "Origin"))
    if (!corsAllows(*origin, answer.headers)) return std::nullopt;
  return answer;
}

bool RequestHook::Shared::decide(const std::string& url, const Headers& headers) {
  auto answer = lookup(url, headers);
  if (!answer) return false;
  auto evicted = store->pin(url, std::move(*answer));
  {
    std::lock_guard lock(mutex);
    ++counters.hits;
    dropped.insert(dropped.end(), evicted.begin(), evicted.end());
    added.push_back(url);
  }
  schedulePush();
  return true;
}

void RequestHook::Shared::forget(std::vector<std::string> urls) {
  if (urls.empty()) return;
  {
    std::lock_guard lock(mutex);
    dropped.insert(dropped.end(), urls.begin(), urls.end());
  }
  schedulePush();
}

void RequestHook::Shared::schedulePush() {
  {
    std::lock_guard lock(mutex);
    if (std::exchange(pushScheduled, true)) return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        guarded("the index's push", [&] { peekHeld<Shared>(data)->push(); });
        return G_SOURCE_REMOVE;
      },
      held(shared_from_this()), [](gpointer data) { releaseHeld<Shared>(data); });
}

void RequestHook::Shared::push() {
  std::vector<std::string> add, drop;
  WebKitWebView* target = nullptr;
  {
    std::lock_guard lock(mutex);
    pushScheduled = false;
    add.swap(added);
    drop.swap(dropped);
    target = view;
  }
  if (!target || (add.empty() && drop.empty())) return;
  GVariantBuilder adds, drops;
  g_variant_builder_init(&adds, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&drops, G_VARIANT_TYPE("as"));
  for (const auto& url : add) g_variant_builder_add(&adds, "s", url.c_str());
  for (const auto& url : drop) g_variant_builder_add(&drops, "s", url.c_str());
  auto* message = webkit_user_message_new(RequestHookProtocol::kIndexMessage,
                                          g_variant_new("(asas)", &adds, &drops));
  webkit_web_view_send_message_to_page(target, message, nullptr, nullptr, nullptr);
}

void RequestHook::Shared::answer(WebKitURISchemeRequest* request, const PinnedAnswer& pinned) {
  // The bytes stay with the stream until WebKit has read them.
  auto* keep = new Ref<NSData>(pinned.bytes);
  GBytes* bytes = g_bytes_new_with_free_func(
      (*keep)->bytes().data(), (*keep)->length(),
      [](gpointer data) { delete static_cast<Ref<NSData>*>(data); }, keep);
  auto stream = GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response = GObjectRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(pinned.bytes->length())));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  if (!pinned.mimeType.empty())
    webkit_uri_scheme_response_set_content_type(response.get(), pinned.mimeType.c_str());
  auto requestHeaders = schemeRequestHeaders(request);
  if (const std::string* origin = headerNamed(requestHeaders, "Origin")) {
    // As the network's answer would have said it; without its leave, no CORS header at all, and
    // the page's CORS check fails as it would have.
    if (corsAllows(*origin, pinned.headers)) {
      auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin->c_str());
      webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    }
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
  std::lock_guard lock(mutex);
  ++counters.answered;
}

void RequestHook::Shared::onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  guarded("the cache scheme's answer", [&] {
    const auto& self = peekHeld<Shared>(data);
    std::string url = originalURL(webkit_uri_scheme_request_get_uri(request));
    if (url.empty()) return fail(request, "not a cache answer");
    if (auto pinned = self->store->find(url)) return self->answer(request, *pinned);
    // Evicted between the index's push and this request: the cache is asked again, off this
    // thread, since it may read and encode the picture.
    self->answerLater(request, std::move(url));
  });
}

void RequestHook::Shared::answerLater(WebKitURISchemeRequest* request, std::string url) {
  struct Late {
    std::shared_ptr<Shared> shared;
    GObjectRef<WebKitURISchemeRequest> request;
    std::string url;
    Headers headers;
    std::optional<PinnedAnswer> answer;
  };
  auto late = std::make_shared<Late>(
      Late{shared_from_this(), GObjectRef<WebKitURISchemeRequest>::share(request), std::move(url),
           schemeRequestHeaders(request), std::nullopt});
  auto* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        guarded("the cache scheme's late answer", [&] {
          const auto& job = peekHeld<Late>(g_task_get_task_data(G_TASK(result)));
          if (job->answer) {
            job->shared->answer(job->request.get(), *job->answer);
            std::lock_guard lock(job->shared->mutex);
            ++job->shared->counters.answeredLate;
          } else {
            fail(job->request.get(), "the cache no longer holds the answer");
            std::lock_guard lock(job->shared->mutex);
            ++job->shared->counters.unanswerable;
          }
        });
      },
      nullptr);
  g_task_set_task_data(task, held(late), [](gpointer data) { releaseHeld<Late>(data); });
  g_task_run_in_thread(task, [](GTask*, gpointer, gpointer data, GCancellable*) {
    guarded("the cache's late lookup", [&] {
      const auto& job = peekHeld<Late>(data);
      job->answer = job->shared->lookup(job->url, job->headers);
    });
  });
  g_object_unref(task);
}
