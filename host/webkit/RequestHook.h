#pragma once
// Every request of the page through the shared URL cache, as the Chromium side's request hook
// asks it: the web process extension (extension/) stops each request before it leaves the page's
// process; a GET that NSURLCache::sharedURLCache() answers is rewritten to the cache scheme and
// answered here from that answer's bytes, the page still seeing its original URL; anything else
// goes to the network untouched. What the cache does on a miss (the image loader taking its copy)
// happens as it does for the Chromium side, since it is the same call.
//
// A hit is pinned (HitStore) and its URL pushed to the page's index, so that the next request for
// it is rewritten without a question; an evicted URL is dropped from the index. A CORS request
// (one with an Origin) is asked every time and is a hit only when the cached answer's own
// Access-Control-Allow-Origin lets that origin read it, so that it is answered as the network
// would have answered it; otherwise it goes to the network.
//
// The UI's part runs on the engine's thread (the GLib main context) but for the questions, which
// a thread of the query server answers.
#include <webkit2/webkit2.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "host/webkit/GObjectRef.h"
#include "platform/foundation/Result.h"

class RequestHook {
  struct Token {};

 public:
  struct Options {
    // The folder that holds the extension's module; empty: defaultExtensionFolder().
    std::filesystem::path extensionFolder;
    std::string appHost = "app.localhost";
    std::size_t maxPinnedBytes = 64u << 20;
    std::size_t maxPinnedEntries = 20000;
    std::size_t maxAnswerBytes = 32u << 20;
  };
  struct Counters {
    std::uint64_t queries = 0, hits = 0, answered = 0, answeredLate = 0, unanswerable = 0;
  };
  static constexpr const char* kModuleName = "libcorvel_webkit_extension.so";
  // Next to the running binary (webkit-extension/, as the build and the install put it), else
  // the build tree's.
  static std::filesystem::path defaultExtensionFolder();

  // Sets the context up for the extension and the scheme; before the context's first view.
  static Result<std::unique_ptr<RequestHook>> start(WebKitWebContext* context, Options options);
  RequestHook(Token, Options options);
  ~RequestHook();
  RequestHook(const RequestHook&) = delete;
  RequestHook& operator=(const RequestHook&) = delete;

  // The view whose page gets the index; none: no more pushes.
  void setView(WebKitWebView* view);
  Counters counters() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};
