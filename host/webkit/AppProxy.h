#pragma once
// The engine's proxy for plain http, on loopback, inside the process: the page's requests for
// http://app.localhost are answered from the bundle's www folder, so that the page has that origin
// exactly (and its cookies and storage across runs); any other plain-http request is forwarded
// directly to its server with its headers as the page sent them. https never comes here.
//
// Any local process can connect to a loopback port, so the proxy answers only a client that
// shows this run's secret as its proxy credentials (Basic, per run, random): anyone else gets 407
// and nothing is fetched for them. The engine gives the secret when WebKit meets the 407 (its
// authenticate signal): credentials written into the proxy's URI are not sent as they are. Request
// bodies are bounded; paths never leave the folder. Runs on the GLib main context of the thread
// that starts it.
#include <libsoup/soup.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "host/webkit/GObjectRef.h"
#include "platform/foundation/Result.h"

class AppProxy {
  struct Token {};

 public:
  struct Options {
    std::filesystem::path webContentFolder;
    std::size_t maxRequestBody = 8u << 20;
    std::size_t maxFileBytes = 48u << 20;
  };
  struct Counters {
    std::uint64_t fromFolder = 0, forwarded = 0, refused = 0;
  };
  static Result<std::unique_ptr<AppProxy>> start(Options options);
  AppProxy(Token, Options options);
  ~AppProxy();
  AppProxy(const AppProxy&) = delete;
  AppProxy& operator=(const AppProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // The user name and secret a client must show.
  const std::string& user() const { return user_; }
  const std::string& secret() const { return secret_; }
  // http://127.0.0.1:port, for the engine's proxy settings.
  std::string uri() const;
  const Counters& counters() const;

  struct State;

 private:
  static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                        gpointer data);
  static void onStarted(SoupServer*, SoupServerMessage* message, gpointer data);
  static void onHeaders(SoupServerMessage* message, gpointer data);
  static gboolean onAuth(SoupAuthDomain*, SoupServerMessage*, const char* user,
                         const char* password, gpointer data);

  std::shared_ptr<State> state_;
  GObjectRef<SoupServer> server_;
  std::uint16_t port_ = 0;
  std::string user_ = "corvel", secret_;
};
