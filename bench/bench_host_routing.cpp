// The routing cache with the host: a page of 100 images loaded again once the routing cache has
// its copies. Its floor: a bare client of the same protocol that pauses the same requests and
// fulfils each image from a pool of loading threads, as the host does, with the routing cache's
// answer bytes held in memory; goal <= 1.1x the floor in a new page process. For information, as
// before: against the browser's HTTP cache (no interception, the loopback server sending cacheable
// answers), and against that cache holding the routing cache's own answer bytes; and a plain reload
// (which the browser answers from the page process's memory) against the browser's memory cache,
// goal <= 1.5x. Every side is warm: each has loaded the page before it is timed.
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "bench/AppCache.h"
#include "bench/BareFetchClient.h"
#include "bench/BenchCommon.h"
#include "bench/BrowserSide.h"
#include "cache/CorvelURLCache.h"
#include "cache/Util.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/ImageLoader.h"
#include "platform/uikit/UIImage.h"
#include "support/ImageFixtures.h"
#include "support/LoopbackHttpServer.h"

namespace fs = std::filesystem;

int main() {
  ns::LogSettings::setEchoToStandardError(false);
  RunLoop::main().bindToCurrentThread();
  const fs::path root = fs::temp_directory_path() / ("corvel-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "www");
  ns::Environment::setDeviceFolder(root / "device");

  const bench::AppCache app(root / "images");
  const auto& loader = app.loader;

  // Real pictures of about 50 KB, each under its own URL. The routing side's server forbids the
  // browser to keep them, so that only the routing cache can answer them again; the other side's
  // lets the browser keep them for an hour.
  std::string picture;
  for (std::uint32_t side = 128; picture.size() < 50 * 1024; side += 16)
    picture = fixtures::asString(fixtures::jpeg(side, side, 92));
  LoopbackHttpServer uncacheable, cacheable;
  std::vector<std::string> routedURLs;
  // The pictures as the routing cache answers them (JPEG at full quality).
  const auto answerBytes =
      UIImageJPEGRepresentation(UIImage::imageWithData(NSData::dataWithString(picture)), 1.0);
  for (auto* server : {&uncacheable, &cacheable}) {
    std::vector<std::string> urls;
    for (int i = 0; i < 100; ++i) {
      const std::string path = "/img/" + std::to_string(i) + ".jpg";
      server->route(path,
                    {.headers = {{"Content-Type", "image/jpeg"},
                                 {"Cache-Control",
                                  server == &cacheable ? "public, max-age=3600" : "no-store"}},
                     .body = picture});
      urls.push_back(server->url(path));
    }
    server->route("/gallery.html",
                  {.headers = {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}},
                   .body = bench::timedImagesPage(urls)});
    if (server == &uncacheable) routedURLs = urls;
    if (server == &cacheable) {
      // The routing cache's answer bytes kept by the browser: what the bytes alone cost,
      // without the hook.
      std::vector<std::string> same;
      for (int i = 0; i < 100; ++i) {
        const std::string path = "/same/" + std::to_string(i) + ".jpg";
        server->route(path, {.headers = {{"Content-Type", "image/jpeg"},
                                         {"Cache-Control", "public, max-age=3600"}},
                             .body = std::string(answerBytes->view())});
        same.push_back(server->url(path));
      }
      server->route("/gallery-same.html",
                    {.headers = {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}},
                     .body = bench::timedImagesPage(same)});
    }
    server->route("/elsewhere.html",
                  {.headers = {{"Content-Type", "text/html"}}, .body = bench::timedImagesPage({})});
  }

  int run = 0;
  auto load = [&](bench::BrowserSide& side, LoopbackHttpServer& server) {
    return side.load(server.url("/gallery.html"), "?run=" + std::to_string(run++));
  };
  {
    bench::BrowserSide routing(root, "routing", true), httpCache(root, "http-cache", false);
    // The floor: a bare client of the protocol that fulfils each image request, from loading
    // threads as the host does, with the routing cache's answer bytes held in memory, under the
    // headers the routing cache sends.
    const std::string bytes(answerBytes->view());
    bench::BareFetchClient bare(
        root, "bare-fulfil",
        [&bytes](DevToolsPipe& pipe, const nlohmann::json& params, const std::string& session) {
          const std::string id = params.value("requestId", "");
          if (params["request"].value("url", "").find("/img/") == std::string::npos) {
            bench::BareFetchClient::continueAll(pipe, params, session);
            return;
          }
          // Written as text: the floor pays for the protocol's message, not for a JSON tree.
          std::string text = R"({"requestId":)";
          ns::appendJSONString(text, id);
          text += R"(,"responseCode":200,"responseHeaders":[{"name":"Content-Length","value":")" +
                  std::to_string(bytes.size()) +
                  R"("},{"name":"Cache-Control","value":"max-age=600"}],"body":")";
          ns::appendBase64(text, bytes);
          text += "\"}";
          pipe.sendText("Fetch.fulfillRequest", std::move(text), session);
        });
    std::vector<double> bareTimes;
    // Cold loads: the routing cache misses and fetches its copies in the background; the
    // browser's cache keeps what the server sent.
    load(routing, uncacheable);
    load(httpCache, cacheable);
    httpCache.load(cacheable.url("/gallery-same.html"), "?run=" + std::to_string(run++));
    const bool copied = RunLoop::main().runUntil(
        [&] {
          for (const auto& url : routedURLs)
            if (!loader->imageCache()->diskImageExistsWithKey(Util::md5Hash(url))) return false;
          return true;
        },
        std::chrono::seconds(60));
    if (!copied) {
      std::fprintf(stderr, "the routing cache never got its copies\n");
      return 2;
    }
    load(routing, uncacheable);  // warm-up of the hit path
    bare.load(uncacheable.url("/gallery.html"), "?run=" + std::to_string(run++));
    load(httpCache, cacheable);
    const auto before = routing.browser->interceptor().counters();
    const std::size_t served = uncacheable.totalRequestCount();
    // A person's reload: the page's process keeps the images it decoded, so the browser answers
    // them from its memory without asking its HTTP cache (or us) at all.
    std::vector<double> routingReload, memoryReload;
    for (int i = 0; i < 7; ++i) {
      memoryReload.push_back(httpCache.reload());
      routingReload.push_back(routing.reload());
    }
    // The page loaded again in a new page process (a stop at another site in between, with the
    // back-forward cache off): the images come from the HTTP cache, or from us.
    auto elsewhere = [&](auto& side) {
      side.load("http://localhost:" + std::to_string(cacheable.port()) + "/elsewhere.html",
                "?run=" + std::to_string(run++));
    };
    std::vector<double> sameBytes;
    for (int i = 0; i < 7; ++i) {
      elsewhere(httpCache);
      sameBytes.push_back(
          httpCache.load(cacheable.url("/gallery-same.html"), "?run=" + std::to_string(run++)));
      elsewhere(httpCache);
      httpCache.times.push_back(load(httpCache, cacheable));
      elsewhere(bare);
      bareTimes.push_back(
          bare.load(uncacheable.url("/gallery.html"), "?run=" + std::to_string(run++)));
      elsewhere(routing);
      routing.times.push_back(load(routing, uncacheable));
    }
    const auto after = routing.browser->interceptor().counters();
    const auto answer = NSURLCache::sharedURLCache()->cachedResponseForRequest(
        *NSURLRequest::requestWithURL(NSURL::URLWithString(routedURLs.front())));
    const double ratio = bench::median(routing.times) / bench::median(httpCache.times);
    const double reloadRatio = bench::median(routingReload) / bench::median(memoryReload);
    std::printf(
        "100 images of %zu KB, page loaded again in a new page process: through the routing "
        "cache %.0f ms, the browser's HTTP cache %.0f ms (medians of %zu loads)\n",
        picture.size() / 1024, bench::median(routing.times), bench::median(httpCache.times),
        routing.times.size());
    const double floorRatio = bench::median(routing.times) / bench::median(bareTimes);
    std::printf("  a bare client fulfilling the same bytes from memory: %.0f ms\n",
                bench::median(bareTimes));
    report("new page process, routed answers / bare fulfil of the same bytes", floorRatio, "x",
           floorRatio <= 1.1, "<= 1.1x");
    report("new page process, routing cache / HTTP cache (for information)", ratio, "x", true, "-");
    // The answers are JPEG at full quality, about twice the server's bytes: how much of the
    // figure above is those bytes, and how much the hook.
    std::printf(
        "  the browser's HTTP cache with the routing cache's answer bytes: %.0f ms (the server's "
        "bytes: %.0f ms)\n",
        bench::median(sameBytes), bench::median(httpCache.times));
    report("new page process, routing cache / HTTP cache of the same bytes (for information)",
           bench::median(routing.times) / bench::median(sameBytes), "x", true, "-");
    std::printf(
        "100 images, page reloaded: through the routing cache %.0f ms, the browser's memory "
        "%.0f ms\n",
        bench::median(routingReload), bench::median(memoryReload));
    report("reload, routing cache / browser's memory cache", reloadRatio, "x", reloadRatio <= 1.5,
           "<= 1.5x");
    std::printf(
        "  answered by the routing cache: %llu of %zu image requests; requests its server saw "
        "meanwhile: %zu (the pages themselves: %zu)\n",
        static_cast<unsigned long long>(after.fromCache - before.fromCache),
        routedURLs.size() * (routing.times.size() + routingReload.size()),
        uncacheable.totalRequestCount() - served,
        routing.times.size() + routingReload.size() + bareTimes.size());
    std::printf("  each answer: %zu KB (the server sent %zu KB)\n",
                answer ? answer->data()->length() / 1024 : 0, picture.size() / 1024);
  }
  fs::remove_all(root);
  return 0;
}
