#include "host/webkit/AppProxy.h"

#include <cstring>
#include <system_error>

#include "host/webkit/GLibHeld.h"
#include "host/webkit/ProxyForward.h"
#include "host/webkit/Secrets.h"
#include "platform/foundation/AppContent.h"
#include "platform/foundation/AppOrigin.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURL.h"

struct AppProxy::State {
  Options options;
  std::string user, secret;
  GObjectRef<SoupSession> upstream;
  Counters counters;
};

namespace {

void answer(SoupServerMessage* message, int status, const char* text) {
  soup_server_message_set_status(message, status, nullptr);
  soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text,
                                   std::strlen(text));
}

// The request's URL as text, its path escaped again: the server hands the path decoded, and the
// folder's lookup decodes it once itself.
std::string requestURL(GUri* uri) {
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const char* user = g_uri_get_user(uri);
  if (!scheme || !host) return {};
  GCharsRef path(g_uri_escape_string(g_uri_get_path(uri), "/!$&'()*+,;=:@", FALSE));
  // Appended piece by piece: GCC 12 at -O3 mistakes a chain of temporaries for an overlapping
  // copy (-Wrestrict).
  std::string text(scheme);
  text.append("://");
  if (user) text.append("user@");
  text.append(host);
  if (g_uri_get_port(uri) > 0) text.append(":").append(std::to_string(g_uri_get_port(uri)));
  text.append(path.get() ? path.text() : std::string("/"));
  return text;
}

void serveFile(SoupServerMessage* message, const NSURL& url, const AppProxy::Options& options,
               AppProxy::Counters& counters) {
  const char* method = soup_server_message_get_method(message);
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    ++counters.refused;
    return answer(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "Method Not Allowed");
  }
  auto file = AppContent::resolve(url.path().empty() ? "/" : url.path(), options.webContentFolder);
  if (!file) return answer(message, SOUP_STATUS_NOT_FOUND, "Not Found");
  std::error_code error;
  auto size = std::filesystem::file_size(*file, error);
  if (error) return answer(message, SOUP_STATUS_NOT_FOUND, "Not Found");
  if (size > options.maxFileBytes) return answer(message, 413, "Too Large");
  auto contents = ns::readFile(*file);
  if (!contents) return answer(message, SOUP_STATUS_NOT_FOUND, "Not Found");
  auto type = AppContent::mimeTypeForPath(*file);
  if (AppContent::isTextType(type)) type += "; charset=utf-8";
  auto* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(message, type.c_str(), SOUP_MEMORY_COPY, contents->data(),
                                   contents->size());
  ++counters.fromFolder;
}

}  // namespace

Result<std::unique_ptr<AppProxy>> AppProxy::start(Options options) {
  auto proxy = std::make_unique<AppProxy>(Token{}, std::move(options));
  if (proxy->secret_.empty()) return Result<std::unique_ptr<AppProxy>>::failure("no random secret");
  GErrorRef error;
  if (!soup_server_listen_local(proxy->server_.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, error.out()))
    return Result<std::unique_ptr<AppProxy>>::failure("the proxy cannot listen: " +
                                                      error.message());
  GSList* uris = soup_server_get_uris(proxy->server_.get());
  if (uris)
    proxy->port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (proxy->port_ == 0) return Result<std::unique_ptr<AppProxy>>::failure("the proxy has no port");
  return Result<std::unique_ptr<AppProxy>>::success(std::move(proxy));
}

AppProxy::AppProxy(Token, Options options) : state_(std::make_shared<State>()) {
  secret_ = randomSecret();
  state_->options = std::move(options);
  state_->user = user_;
  state_->secret = secret_;
  // Straight to the servers: no proxy of the machine's, no decoding (the page's Accept-Encoding
  // and the server's encoded body pass as they are), no cookie jar (the page's Cookie header is
  // the one that goes).
  state_->upstream = GObjectRef<SoupSession>::adopt(soup_session_new());
  soup_session_set_proxy_resolver(state_->upstream.get(), nullptr);
  soup_session_remove_feature_by_type(state_->upstream.get(), SOUP_TYPE_CONTENT_DECODER);
  soup_session_remove_feature_by_type(state_->upstream.get(), SOUP_TYPE_COOKIE_JAR);
  soup_session_set_timeout(state_->upstream.get(), 60);

  server_ = GObjectRef<SoupServer>::adopt(soup_server_new("server-header", "", nullptr));
  auto domain = GObjectRef<SoupAuthDomain>::adopt(
      soup_auth_domain_basic_new("realm", "corvel", "proxy", TRUE, nullptr));
  soup_auth_domain_add_path(domain.get(), "");
  soup_auth_domain_basic_set_auth_callback(domain.get(), onAuth, held(state_),
                                           [](gpointer d) { releaseHeld<State>(d); });
  soup_server_add_auth_domain(server_.get(), domain.get());
  soup_server_add_handler(server_.get(), nullptr, onRequest, held(state_),
                          [](gpointer d) { releaseHeld<State>(d); });
  g_signal_connect_data(server_.get(), "request-started", G_CALLBACK(onStarted), held(state_),
                        releaseHeld<State>, G_CONNECT_DEFAULT);
}

AppProxy::~AppProxy() {
  if (server_) soup_server_disconnect(server_.get());
}

const AppProxy::Counters& AppProxy::counters() const {
  return state_->counters;
}

std::string AppProxy::uri() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

gboolean AppProxy::onAuth(SoupAuthDomain*, SoupServerMessage*, const char* user,
                          const char* password, gpointer data) {
  const auto& state = peekHeld<State>(data);
  bool userOk = sameSecret(state->user, user);
  bool secretOk = sameSecret(state->secret, password);
  return userOk && secretOk;
}

// Before the body is read: a body past the bound, or one of no stated length, is refused here,
// so that none is ever held in memory.
void AppProxy::onStarted(SoupServer*, SoupServerMessage* message, gpointer data) {
  g_signal_connect_data(message, "got-headers", G_CALLBACK(onHeaders), held(peekHeld<State>(data)),
                        releaseHeld<State>, G_CONNECT_DEFAULT);
}

void AppProxy::onHeaders(SoupServerMessage* message, gpointer data) {
  const auto& state = peekHeld<State>(data);
  auto* headers = soup_server_message_get_request_headers(message);
  auto encoding = soup_message_headers_get_encoding(headers);
  if (encoding == SOUP_ENCODING_CHUNKED) {
    ++state->counters.refused;
    return answer(message, SOUP_STATUS_LENGTH_REQUIRED, "Length Required");
  }
  if (encoding == SOUP_ENCODING_CONTENT_LENGTH &&
      static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers)) >
          state->options.maxRequestBody) {
    ++state->counters.refused;
    return answer(message, 413, "Too Large");
  }
}

void AppProxy::onRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                         gpointer data) {
  const auto& state = peekHeld<State>(data);
  try {
    if (std::strcmp(soup_server_message_get_method(message), "CONNECT") == 0) {
      ++state->counters.refused;
      return answer(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "Method Not Allowed");
    }
    auto url = NSURL::URLWithString(requestURL(soup_server_message_get_uri(message)));
    if (!url || url->host().empty()) {
      ++state->counters.refused;
      return answer(message, SOUP_STATUS_BAD_REQUEST, "Bad Request");
    }
    if (AppOrigin::isAppHost(*url)) {
      // Another port or a user name of the app's host is not the app's origin, and never goes
      // to the network either.
      if (!AppOrigin::isServable(*url)) {
        ++state->counters.refused;
        return answer(message, SOUP_STATUS_FORBIDDEN, "Forbidden");
      }
      return serveFile(message, *url, state->options, state->counters);
    }
    if (url->scheme() != "http") {
      ++state->counters.refused;
      return answer(message, SOUP_STATUS_BAD_REQUEST, "Bad Request");
    }
    ++state->counters.forwarded;
    ProxyForward::start(state->upstream.get(), message);
  } catch (const std::exception& e) {
    NSLog("webkit proxy: a request failed: %s", e.what());
    answer(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, "Internal Server Error");
  }
}
