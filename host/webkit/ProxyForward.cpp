#include "host/webkit/ProxyForward.h"

#include <strings.h>

#include <cstring>

#include "host/webkit/GLibHeld.h"

namespace {

constexpr gsize kChunk = 64 * 1024;

// A header the request names in its Connection header is this hop's too.
bool namedByConnection(const char* name, SoupMessageHeaders* headers) {
  const char* connection = soup_message_headers_get_list(headers, "Connection");
  return connection && soup_header_contains(connection, name);
}

}  // namespace

bool ProxyForward::isHopByHop(const char* name, SoupMessageHeaders* headers) {
  static constexpr const char* kHop[] = {"Connection",
                                         "Keep-Alive",
                                         "Proxy-Authorization",
                                         "Proxy-Authenticate",
                                         "Proxy-Connection",
                                         "TE",
                                         "Trailer",
                                         "Transfer-Encoding",
                                         "Upgrade",
                                         "Host",
                                         "Content-Length"};
  for (const char* hop : kHop)
    if (g_ascii_strcasecmp(name, hop) == 0) return true;
  return namedByConnection(name, headers);
}

void ProxyForward::start(SoupSession* session, SoupServerMessage* message) {
  auto forward = std::make_shared<ProxyForward>(Token{}, session, message);
  forward->send();
}

ProxyForward::ProxyForward(Token, SoupSession* session, SoupServerMessage* message)
    : session_(GObjectRef<SoupSession>::share(session)),
      message_(GObjectRef<SoupServerMessage>::share(message)),
      cancellable_(GObjectRef<GCancellable>::adopt(g_cancellable_new())) {}

ProxyForward::~ProxyForward() {
  g_cancellable_cancel(cancellable_.get());
}

void ProxyForward::send() {
  auto* message = message_.get();
  upstream_ = GObjectRef<SoupMessage>::adopt(soup_message_new_from_uri(
      soup_server_message_get_method(message), soup_server_message_get_uri(message)));
  if (!upstream_) {
    soup_server_message_set_status(message, SOUP_STATUS_BAD_REQUEST, nullptr);
    return;
  }
  soup_message_add_flags(upstream_.get(), SOUP_MESSAGE_NO_REDIRECT);
  auto* from = soup_server_message_get_request_headers(message);
  auto* to = soup_message_get_request_headers(upstream_.get());
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, from);
  const char *name, *value;
  while (soup_message_headers_iter_next(&iter, &name, &value))
    if (!isHopByHop(name, from)) soup_message_headers_append(to, name, value);
  auto* body = soup_server_message_get_request_body(message);
  GBytes* bytes = soup_message_body_flatten(body);
  if (g_bytes_get_size(bytes) > 0)
    soup_message_set_request_body_from_bytes(upstream_.get(), nullptr, bytes);
  g_bytes_unref(bytes);

  // The page's side may go first (the page left): the server is then not waited for. The
  // handlers hold this forward until the message is done, and let it go then.
  g_signal_connect_data(message, "finished", G_CALLBACK(onFinished), held(shared_from_this()),
                        releaseHeld<ProxyForward>, G_CONNECT_DEFAULT);
  g_signal_connect_data(message, "wrote-chunk", G_CALLBACK(onWroteChunk), held(shared_from_this()),
                        releaseHeld<ProxyForward>, G_CONNECT_DEFAULT);
  soup_server_message_pause(message);
  soup_session_send_async(session_.get(), upstream_.get(), G_PRIORITY_DEFAULT, cancellable_.get(),
                          onSent, held(shared_from_this()));
}

void ProxyForward::onSent(GObject*, GAsyncResult* result, gpointer data) {
  auto self = takeHeld<ProxyForward>(data);
  GErrorRef error;
  auto stream = GObjectRef<GInputStream>::adopt(
      soup_session_send_finish(self->session_.get(), result, error.out()));
  if (self->done_) return;
  if (!stream) return self->breakOff(error.message());
  auto* message = self->message_.get();
  auto* upstream = self->upstream_.get();
  soup_server_message_set_status(message, soup_message_get_status(upstream),
                                 soup_message_get_reason_phrase(upstream));
  auto* from = soup_message_get_response_headers(upstream);
  auto* to = soup_server_message_get_response_headers(message);
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, from);
  const char *name, *value;
  while (soup_message_headers_iter_next(&iter, &name, &value))
    if (!isHopByHop(name, from)) soup_message_headers_append(to, name, value);
  soup_message_headers_set_encoding(to, SOUP_ENCODING_CHUNKED);
  self->body_ = std::move(stream);
  self->readNext();
}

void ProxyForward::readNext() {
  g_input_stream_read_bytes_async(body_.get(), kChunk, G_PRIORITY_DEFAULT, cancellable_.get(),
                                  onRead, held(shared_from_this()));
}

void ProxyForward::onRead(GObject*, GAsyncResult* result, gpointer data) {
  auto self = takeHeld<ProxyForward>(data);
  GErrorRef error;
  GBytes* bytes = g_input_stream_read_bytes_finish(self->body_.get(), result, error.out());
  if (self->done_) {
    if (bytes) g_bytes_unref(bytes);
    return;
  }
  auto* body = soup_server_message_get_response_body(self->message_.get());
  if (!bytes || g_bytes_get_size(bytes) == 0) {
    // The end (or the server broke off: the page gets what came).
    soup_message_body_complete(body);
    self->body_.reset();
  } else {
    soup_message_body_append_bytes(body, bytes);
  }
  if (bytes) g_bytes_unref(bytes);
  soup_server_message_unpause(self->message_.get());
}

// The chunk before is out: the next may be read.
void ProxyForward::onWroteChunk(SoupServerMessage*, gpointer data) {
  const auto& self = peekHeld<ProxyForward>(data);
  if (!self->done_ && self->body_) self->readNext();
}

void ProxyForward::onFinished(SoupServerMessage* message, gpointer data) {
  auto self = peekHeld<ProxyForward>(data);  // a copy: disconnecting frees the handlers' own
  self->done_ = true;
  g_cancellable_cancel(self->cancellable_.get());
  g_signal_handlers_disconnect_matched(message, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(onFinished), nullptr);
  g_signal_handlers_disconnect_matched(message, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(onWroteChunk), nullptr);
}

// The server could not be reached: the page gets a 502 marked as the proxy's own, which the
// engine reports as the load's failure (as it would be without a proxy) instead of showing it.
void ProxyForward::breakOff(const std::string& why) {
  auto* message = message_.get();
  soup_server_message_set_status(message, SOUP_STATUS_BAD_GATEWAY, nullptr);
  soup_message_headers_replace(soup_server_message_get_response_headers(message), kUnreachable,
                               why.substr(0, 200).c_str());
  static constexpr char kText[] = "Bad Gateway";
  soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, kText,
                                   sizeof kText - 1);
  soup_server_message_unpause(message);
}
