// The web process extension: every request of the page passes send-request here, before it
// leaves the page's process. A GET that the UI process answers from the shared URL cache (it is
// in the index the UI pushed, or the UI says so when asked) is rewritten to the cache scheme,
// which the UI answers from the bytes it holds; the page keeps seeing the original URL. Anything
// else is left exactly as it is, so that it reaches the network with its own headers.
//
// Nothing here may throw into WebKit's frames, and nothing the UI sends is taken unchecked.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <unordered_set>

#include "host/webkit/RequestHookProtocol.h"
#include "host/webkit/SoupHeaders.h"
#include "host/webkit/extension/QueryClient.h"

namespace {

namespace protocol = RequestHookProtocol;

// The one piece of state a web extension has: WebKit calls its entry point once a process and its
// signals with plain C data, so what they share lives here, from the entry point to the process's
// end, and is touched only on the web process's main thread.
struct ExtensionState {
  std::unique_ptr<QueryClient> query;
  std::string appHost;
  std::unordered_set<std::string> index;
};
std::unique_ptr<ExtensionState> state;

std::string headerLines(WebKitURIRequest* request) {
  std::string lines;
  forEachHeader(webkit_uri_request_get_http_headers(request),
                [&](const char* name, const char* value) {
                  lines.append(name).append(": ").append(value).append("\n");
                  return lines.size() <= protocol::kMaxQuery;
                });
  return lines;
}

bool hasHeader(WebKitURIRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  return headers && soup_message_headers_get_one(headers, name);
}

// Whether the request may be answered by the UI: a GET of http(s), not of the app's own origin
// (which the UI serves from the bundle already).
bool askable(WebKitURIRequest* request, const std::string& uri) {
  const char* method = webkit_uri_request_get_http_method(request);
  if (method && std::string(method) != "GET") return false;
  if (uri.empty() || uri.size() > protocol::kMaxURL) return false;
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  std::string scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
  std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  g_uri_unref(parsed);
  if (scheme != "http" && scheme != "https") return false;
  return !(scheme == "http" && g_ascii_strcasecmp(host.c_str(), state->appHost.c_str()) == 0);
}

void rewrite(WebKitURIRequest* request, const std::string& uri) {
  char* escaped = g_uri_escape_string(uri.c_str(), nullptr, FALSE);
  std::string routed = std::string(protocol::kPrefix) + (escaped ? escaped : "");
  g_free(escaped);
  webkit_uri_request_set_uri(request, routed.c_str());
}

gboolean onSendRequest(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*,
                       gpointer) noexcept {
  try {
    if (!state) return FALSE;
    const char* raw = webkit_uri_request_get_uri(request);
    std::string uri = raw ? raw : "";
    if (!askable(request, uri)) return FALSE;
    // A CORS request is always asked: the UI decides on the answer's CORS headers, which the
    // index does not carry.
    bool cors = hasHeader(request, "Origin");
    if ((!cors && state->index.count(uri)) || state->query->asks(uri, headerLines(request)))
      rewrite(request, uri);
  } catch (...) {
    // The request goes on untouched.
  }
  return FALSE;
}

void applyIndex(GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(asas)"))) return;
  GVariantIter* added = nullptr;
  GVariantIter* dropped = nullptr;
  g_variant_get(parameters, "(asas)", &added, &dropped);
  const char* url = nullptr;
  while (g_variant_iter_next(dropped, "&s", &url)) state->index.erase(url);
  while (g_variant_iter_next(added, "&s", &url))
    if (state->index.size() < protocol::kMaxIndex && std::strlen(url) <= protocol::kMaxURL)
      state->index.emplace(url);
  g_variant_iter_free(added);
  g_variant_iter_free(dropped);
}

gboolean onUserMessage(WebKitWebPage*, WebKitUserMessage* message, gpointer) noexcept {
  try {
    const char* name = webkit_user_message_get_name(message);
    if (!state || !name || std::string(name) != protocol::kIndexMessage) return FALSE;
    applyIndex(webkit_user_message_get_parameters(message));
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

void onPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
  g_signal_connect(page, "send-request", G_CALLBACK(onSendRequest), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(onUserMessage), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  try {
    auto* variant = const_cast<GVariant*>(data);
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE(protocol::kInitFormat))) return;
    const char* path = nullptr;
    const char* secret = nullptr;
    const char* appHost = nullptr;
    g_variant_get(variant, "(&s&s&s)", &path, &secret, &appHost);
    state = std::make_unique<ExtensionState>();
    state->query = std::make_unique<QueryClient>(path, secret);
    state->appHost = appHost;
    g_signal_connect(extension, "page-created", G_CALLBACK(onPageCreated), nullptr);
  } catch (...) {
    state.reset();
  }
}
