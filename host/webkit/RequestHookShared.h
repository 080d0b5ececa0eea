#pragma once
// What the request hook's query thread, its scheme handler and its index pushes share
// (RequestHook.h tells the design).
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/webkit/CacheQueryServer.h"
#include "host/webkit/HitStore.h"
#include "host/webkit/RequestHook.h"

using Headers = std::map<std::string, std::string>;

struct RequestHook::Shared : std::enable_shared_from_this<RequestHook::Shared> {
  Options options;
  std::unique_ptr<HitStore> store;
  std::unique_ptr<CacheQueryServer> server;

  std::mutex mutex;
  WebKitWebView* view = nullptr;  // the engine's thread only
  std::vector<std::string> added, dropped;
  bool pushScheduled = false;
  Counters counters;

  // What the shared cache answers for a GET of `url` with the page's headers, when this side may
  // answer it (its size bounded, a CORS request only with the answer's leave). Any thread.
  std::optional<PinnedAnswer> lookup(const std::string& url, const Headers& headers);
  // The query thread's answer: a hit is pinned and indexed.
  bool decide(const std::string& url, const Headers& headers);
  // URLs whose answers went: out of the page's index.
  void forget(std::vector<std::string> urls);

  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data);

 private:
  void schedulePush();
  void push();
  void answerLater(WebKitURISchemeRequest* request, std::string url);
  void answer(WebKitURISchemeRequest* request, const PinnedAnswer& answer);
};

// Whether an answer whose headers are `headers` lets `origin` read it.
bool corsAllows(const std::string& origin, const Headers& headers);
