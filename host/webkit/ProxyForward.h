#pragma once
// One plain-http request of the page that is not the app's, sent on to its server directly and
// its answer streamed back as it comes (a chunk is read from the server only once the page's
// side has written the one before, so a slow page holds no more than a chunk). The request's
// headers go as the page sent them, less those meant for the proxy or this hop only.
#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "host/webkit/GObjectRef.h"

class ProxyForward : public std::enable_shared_from_this<ProxyForward> {
  struct Token {};

 public:
  // Starts forwarding `message` (paused until the answer comes) through `session`.
  static void start(SoupSession* session, SoupServerMessage* message);
  ProxyForward(Token, SoupSession* session, SoupServerMessage* message);
  ~ProxyForward();
  ProxyForward(const ProxyForward&) = delete;
  ProxyForward& operator=(const ProxyForward&) = delete;

  // The header of a 502 that says the server was not reached (its value: why).
  static constexpr const char* kUnreachable = "X-Corvel-Unreachable";
  // Whether a header is this hop's only (Connection and those it names, Proxy-*, ...).
  static bool isHopByHop(const char* name, SoupMessageHeaders* headers);

 private:
  void send();
  static void onSent(GObject* source, GAsyncResult* result, gpointer data);
  void readNext();
  static void onRead(GObject* source, GAsyncResult* result, gpointer data);
  static void onWroteChunk(SoupServerMessage*, gpointer data);
  static void onFinished(SoupServerMessage*, gpointer data);
  void breakOff(const std::string& why);

  GObjectRef<SoupSession> session_;
  GObjectRef<SoupServerMessage> message_;
  GObjectRef<SoupMessage> upstream_;
  GObjectRef<GInputStream> body_;
  GObjectRef<GCancellable> cancellable_;
  bool done_ = false;
};
