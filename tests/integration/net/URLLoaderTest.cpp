/*
 * Drives URLLoader against the fixture's loopback server and checks both what the caller gets and
 * what the server saw. Request counts and the last request show whether a hop, a cache hit or a
 * refusal touched the network. Most tests go through fetch, which blocks until the completion.
 * Those on cancelling, priority and teardown build a loader with a chosen number of threads, so
 * that a transfer can be made to wait by keeping a thread busy. Each test starts with an empty
 * cache and cookie jar, so no stored answer carries over from the one before.
 */
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "NetFixture.h"
#include "platform/foundation/Environment.h"

namespace {

using Route = LoopbackHttpServer::Route;
using namespace std::chrono_literals;

class URLLoaderTest : public NetFixture {};

TEST_F(URLLoaderTest, OkResponseCarriesStatusHeadersTypeAndBody) {
  const std::string page(70000, 'p');
  server.route("/page", {.headers = {{"Content-Type", "text/html; charset=\"ISO-8859-1\""},
                                     {"X-Custom", "one"},
                                     {"x-custom", "two"}},
                         .body = page});
  // Progress is reported from the loading thread while the test's thread waits and later reads the
  // list, so both sides take this lock.
  std::mutex mutex;
  std::vector<std::pair<long long, long long>> progress;
  URLLoader::Options options;
  options.progress = [&](long long received, long long expected) {
    std::lock_guard lock(mutex);
    progress.emplace_back(received, expected);
  };
  auto result = fetch(request(server.url("/page?q=%41")), options);
  ASSERT_FALSE(result.error) << result.error->description();
  auto response = http(result);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->statusCode(), 200);
  // The escape stays as written: %41 is not turned into the letter A, neither in the response's
  // URL nor in the target sent to the server.
  EXPECT_EQ(response->URL()->absoluteString(), server.url("/page?q=%41"));
  EXPECT_EQ(response->MIMEType(), "text/html");
  EXPECT_EQ(response->textEncodingName(), "iso-8859-1");
  EXPECT_EQ(response->expectedContentLength(), static_cast<long long>(page.size()));
  // The two header lines differ only in case, so they count as one field and their values are
  // joined in the order they came.
  EXPECT_EQ(response->allHeaderFields().at("x-custom"), "one, two");
  EXPECT_EQ(body(result), page);
  EXPECT_EQ(server.lastRequest("/page")->target, "/page?q=%41");
  std::lock_guard lock(mutex);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(static_cast<long long>(page.size()),
                                            static_cast<long long>(page.size())));
  // Each report must be larger than the one before, so a repeated count fails too. The last one
  // has to be 70000 of 70000.
  for (std::size_t i = 1; i < progress.size(); ++i)
    EXPECT_GT(progress[i].first, progress[i - 1].first);
}

TEST_F(URLLoaderTest, HttpErrorStatusesAreResponsesNotErrors) {
  const std::pair<int, const char*> cases[] = {{404, "missing"}, {500, "broken"}, {503, ""}};
  for (const auto& [status, text] : cases) {
    SCOPED_TRACE(status);
    std::string path = "/status" + std::to_string(status);
    server.route(path, {.status = status, .body = text});
    auto result = fetch(request(server.url(path)));
    ASSERT_FALSE(result.error);
    ASSERT_TRUE(http(result));
    EXPECT_EQ(http(result)->statusCode(), status);
    EXPECT_EQ(body(result), text);
    EXPECT_FALSE(http(result)->MIMEType());
  }
}

TEST_F(URLLoaderTest, FollowsRedirectsTurningPostIntoGetOn303) {
  // The first Location is a path with a query, to be resolved against the current URL; the second
  // is a whole URL. Both kinds must work within one chain.
  server.route("/old", {.status = 302, .headers = {{"Location", "/hop?x=1"}}});
  server.route("/hop", {.status = 301, .headers = {{"Location", server.url("/new")}}});
  server.route("/new", {.body = "arrived"});
  auto result = fetch(request(server.url("/old")));
  ASSERT_FALSE(result.error);
  EXPECT_EQ(http(result)->statusCode(), 200);
  EXPECT_EQ(http(result)->URL()->absoluteString(), server.url("/new"));
  EXPECT_EQ(body(result), "arrived");
  EXPECT_EQ(server.lastRequest("/hop")->target, "/hop?x=1");

  server.route("/form", {.status = 303, .headers = {{"Location", "/done"}}});
  server.route("/done", {.body = "thanks"});
  auto post = request(server.url("/form"), "POST");
  post->setHTTPBody({'a', '=', '1'});
  post->setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
  result = fetch(post);
  EXPECT_EQ(body(result), "thanks");
  EXPECT_EQ(server.lastRequest("/form")->method, "POST");
  EXPECT_EQ(server.lastRequest("/form")->body, "a=1");
  EXPECT_EQ(server.lastRequest("/done")->method, "GET");
  EXPECT_EQ(server.lastRequest("/done")->body, "");
  // The Content-Type described the form body, so it has to go when the 303 turns the POST into a
  // GET without one.
  EXPECT_FALSE(server.lastRequest("/done")->headers.contains("content-type"));

  server.route("/loop", {.status = 302, .headers = {{"Location", "/loop"}}});
  EXPECT_EQ(errorCode(fetch(request(server.url("/loop")))), -1007);
  // The first request and ten followed redirects make 11. The redirect in the eleventh answer is
  // not followed and gives -1007.
  EXPECT_EQ(server.requestCount("/loop"), 11u);
}

TEST_F(URLLoaderTest, FailuresMapToURLErrors) {
  int closedPort;
  {
    LoopbackHttpServer gone;
    closedPort = gone.port();
  }
  server.route("/slow", {.body = "late", .delay = 3000ms});
  server.route("/big", {.generatedBodyBytes = 200000});
  server.route("/endless", {.endless = true});
  server.route("/reset", {.reset = true});
  struct Case {
    std::string url;
    double timeout;
    std::size_t maxBytes;
    long code;
  };
  // Each case trips one limit and keeps the others out of reach. /slow answers after 3 s but is
  // given 0.3 s; /big sends 200000 bytes against a limit of 100000. /endless has no end of its
  // own, so the byte limit of 300000 has to stop it well before the 20 s timeout. The remaining
  // rows fail at the connection or at the URL's scheme, with 1 << 20 bytes as a limit that plays
  // no part.
  const Case cases[] = {
      {server.url("/slow"), 0.3, 1 << 20, -1001},
      {server.url("/big"), 20, 100000, -1103},
      {server.url("/endless"), 20, 300000, -1103},
      {server.url("/reset"), 20, 1 << 20, -1005},
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/", 20, 1 << 20, -1004},
      {"ftp://127.0.0.1/file", 20, 1 << 20, -1002},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    URLLoader::Options options;
    options.timeoutSeconds = c.timeout;
    options.maxBytes = c.maxBytes;
    auto result = fetch(request(c.url), options);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain(), NSURLErrorDomain);
    EXPECT_EQ(result.error->code(), c.code) << result.error->description();
  }
  // The request's own shorter timeout counts too.
  auto hurried = request(server.url("/slow"));
  hurried->setTimeoutInterval(0.2);
  EXPECT_EQ(errorCode(fetch(hurried)), -1001);
}

TEST_F(URLLoaderTest, CancelEndsRunningAndWaitingTransfers) {
  server.route("/hold", {.body = "held", .delay = 20000ms});
  // With a single thread, the second transfer cannot start while the first one is held by the
  // server's 20 s delay.
  URLLoader loader(1);
  auto first = std::make_shared<std::promise<URLLoadResult>>();
  auto second = std::make_shared<std::promise<URLLoadResult>>();
  auto running = loader.load(request(server.url("/hold")), {},
                             [first](URLLoadResult r) { first->set_value(std::move(r)); });
  // The first request must have reached the server before the second is queued; otherwise it would
  // not be certain which of them is running.
  ASSERT_TRUE(server.waitForRequests("/hold", 1, 10s));
  auto waiting = loader.load(request(server.url("/hold")), {},
                             [second](URLLoadResult r) { second->set_value(std::move(r)); });
  // The only loading thread is busy: the waiting one ends first, without reaching the server.
  loader.cancel(waiting);
  auto secondResult = second->get_future();
  ASSERT_EQ(secondResult.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(errorCode(secondResult.get()), -999);
  loader.cancel(running);
  auto firstResult = first->get_future();
  ASSERT_EQ(firstResult.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(errorCode(firstResult.get()), -999);
  // Only the first request arrived, so the cancelled second one was ended while still in the
  // queue.
  EXPECT_EQ(server.requestCount("/hold"), 1u);
  loader.cancel(running);  // finished: ignored
}

TEST_F(URLLoaderTest, LowPriorityWaitsBehindNormalAndLeavesAThreadFree) {
  std::mutex mutex;
  std::vector<std::string> arrivals;
  // The handler notes each arrival on the server's side. As the first loader has one thread, the
  // order of arrival is the order in which it started the transfers.
  auto record = [&](const LoopbackHttpServer::Request& r) {
    std::lock_guard lock(mutex);
    arrivals.push_back(r.path);
    return Route{.body = r.path};
  };
  server.route("/block", {.delay = 300ms});
  server.route("/low", {.handler = record});
  server.route("/normal", {.handler = record});
  {
    URLLoader one(1);
    std::atomic<int> done{0};
    one.load(request(server.url("/block")), {}, [&](URLLoadResult) { ++done; });
    // /block now holds the only thread for 300 ms, time enough to queue /low and then /normal. The
    // arrivals come out the other way round, which shows that priority goes before the order of
    // queueing.
    ASSERT_TRUE(server.waitForRequests("/block", 1, 10s));
    URLLoader::Options low;
    low.lowPriority = true;
    one.load(request(server.url("/low")), low, [&](URLLoadResult) { ++done; });
    one.load(request(server.url("/normal")), {}, [&](URLLoadResult) { ++done; });
    for (int i = 0; i < 1000 && done < 3; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(done.load(), 3);
    std::lock_guard lock(mutex);
    EXPECT_EQ(arrivals, (std::vector<std::string>{"/normal", "/low"}));
  }
  // Two threads: low-priority transfers take only one, so a normal one starts beside them.
  server.route("/lowhold", {.delay = 20000ms});
  URLLoader two(2);
  URLLoader::Options low;
  low.lowPriority = true;
  two.load(request(server.url("/lowhold")), low, [](URLLoadResult) {});
  two.load(request(server.url("/lowhold")), low, [](URLLoadResult) {});
  ASSERT_TRUE(server.waitForRequests("/lowhold", 1, 10s));
  // One thread is held for 20 s by the first /lowhold, and this fetch finishes on the other. The
  // count is still 1 afterwards: the second /lowhold stays queued even though a thread was free
  // for it.
  auto normal = fetch(request(server.url("/normal")), {}, two);
  EXPECT_EQ(body(normal), "/normal");
  EXPECT_EQ(server.requestCount("/lowhold"), 1u);
}

TEST_F(URLLoaderTest, SeveralTransfersRunAtOnce) {
  std::mutex mutex;
  std::condition_variable changed;
  int arrived = 0;
  // Each handler holds back its answer until four requests are in at the same time; wait_for
  // releases the lock meanwhile, so the others can enter. If the loader ran fewer than four at
  // once, the wait would run out after 10 s and the body would be "alone".
  server.route("/together", {.handler = [&](const LoopbackHttpServer::Request&) {
                 std::unique_lock lock(mutex);
                 ++arrived;
                 changed.notify_all();
                 bool all = changed.wait_for(lock, 10s, [&] { return arrived >= 4; });
                 return Route{.body = all ? "together" : "alone"};
               }});
  std::vector<std::future<URLLoadResult>> results;
  for (int i = 0; i < 4; ++i) {
    // fetch blocks its caller, so each call needs a thread of its own for the four loads to
    // overlap.
    results.push_back(
        std::async(std::launch::async, [&] { return fetch(request(server.url("/together"))); }));
  }
  for (auto& result : results) EXPECT_EQ(body(result.get()), "together");
}

TEST_F(URLLoaderTest, CookiesAreStoredAndSentAcrossRedirects) {
  // The cookies come with the 302 itself, so they must be in the jar before the next hop is sent.
  // pref names no path and gets the default for /login, which is "/", so it goes to /home and
  // /other as well.
  server.route("/login", {.status = 302,
                          .headers = {{"Set-Cookie", "sid=abc; Path=/"},
                                      {"Set-Cookie", "pref=dark; Max-Age=3600"},
                                      {"Location", "/home"}}});
  server.route("/home", {.body = "home"});
  // no-store keeps this answer out of the shared cache. Otherwise the second GET of /other would
  // be answered from there, and lastRequest would still show the first one's cookies.
  server.route("/other", {.headers = {{"Cache-Control", "no-store"}}, .body = "other"});
  EXPECT_EQ(body(fetch(request(server.url("/login")))), "home");
  EXPECT_EQ(server.lastRequest("/home")->headers["cookie"], "sid=abc; pref=dark");
  fetch(request(server.url("/other")));
  EXPECT_EQ(server.lastRequest("/other")->headers["cookie"], "sid=abc; pref=dark");

  // A Cookie header set on the request wins over the jar.
  auto own = request(server.url("/other"));
  own->setValueForHTTPHeaderField("mine=1", "Cookie");
  fetch(own);
  EXPECT_EQ(server.lastRequest("/other")->headers["cookie"], "mine=1");
}

TEST_F(URLLoaderTest, PolicyNeverKeepsNoCookies) {
  // Replaces the accepting policy from SetUp. It is not put back here, because SetUp sets it again
  // before the next test of this fixture.
  NSHTTPCookieStorage::sharedHTTPCookieStorage()->setCookieAcceptPolicy(
      NSHTTPCookieAcceptPolicyNever);
  server.route("/set", {.headers = {{"Set-Cookie", "sid=abc"}}});
  server.route("/check", {});
  fetch(request(server.url("/set")));
  fetch(request(server.url("/check")));
  EXPECT_TRUE(NSHTTPCookieStorage::sharedHTTPCookieStorage()->cookies().empty());
  EXPECT_FALSE(server.lastRequest("/check")->headers.contains("cookie"));
}

TEST_F(URLLoaderTest, SharedCacheIsAskedFirstAndItsAnswerIsFinal) {
  server.route("/cached", {.body = "from network"});
  // The cached answer and the route have different bodies for the same URL, so the body alone
  // tells which of the two was used.
  auto stored = std::make_shared<NSHTTPURLResponse>(NSURL::URLWithString(server.url("/cached")),
                                                    200, std::map<std::string, std::string>{},
                                                    std::string("text/plain"), 10, std::nullopt);
  cache->storeCachedResponse(
      std::make_shared<NSCachedURLResponse>(stored, NSData::dataWithString("from cache")),
      *request(server.url("/cached")));

  EXPECT_EQ(body(fetch(request(server.url("/cached")))), "from cache");
  EXPECT_EQ(server.requestCount("/cached"), 0u);

  URLLoader::Options bypass;
  bypass.consultSharedCache = false;
  EXPECT_EQ(body(fetch(request(server.url("/cached")), bypass)), "from network");
  EXPECT_EQ(body(fetch(request(server.url("/cached"), "POST"))), "from network");
  // The two requests are the GET that bypassed the cache and the POST, which is not answered from
  // the cache even with default options.
  EXPECT_EQ(server.requestCount("/cached"), 2u);
}

TEST_F(URLLoaderTest, CacheableAnswersAreStoredInTheSharedCache) {
  server.route("/ok", {.body = "ok"});
  // The directive stands second in the list and in mixed case, so a plain comparison of the whole
  // header with "no-store" would miss it.
  server.route("/private", {.headers = {{"Cache-Control", "private, No-Store"}}, .body = "p"});
  server.route("/missing", {.status = 404, .body = "m"});
  server.route("/optout", {.body = "o"});
  fetch(request(server.url("/ok")));
  fetch(request(server.url("/private")));
  fetch(request(server.url("/missing")));
  fetch(request(server.url("/ok"), "POST"));
  URLLoader::Options optOut;
  optOut.storeInSharedCache = false;
  fetch(request(server.url("/optout")), optOut);

  // Of the five loads only the plain GET of /ok may leave an entry. The others are ruled out by
  // the header, the status, the method and the caller's option.
  auto hit = cache->cachedResponseForRequest(*request(server.url("/ok")));
  ASSERT_TRUE(hit);
  EXPECT_EQ(std::string(hit->data()->view()), "ok");
  for (auto path : {"/private", "/missing", "/optout"})
    EXPECT_FALSE(cache->cachedResponseForRequest(*request(server.url(path)))) << path;
  EXPECT_FALSE(cache->cachedResponseForRequest(*request(server.url("/ok"), "POST")));
  // The second GET is answered by the cache.
  EXPECT_EQ(body(fetch(request(server.url("/ok")))), "ok");
  EXPECT_EQ(server.requestCount("/ok"), 2u);  // one GET, one POST
}

TEST_F(URLLoaderTest, AppOriginIsServedFromTheWebContentFolderOnly) {
  namespace fs = std::filesystem;
  // www is the root that is served. secret.txt lies beside it, so it can be reached only by
  // leaving the root, and link.txt is a name inside the root that leads out of it.
  auto bundle = sandbox.folder() / "bundle";
  fs::create_directories(bundle / "www" / "css");
  std::ofstream(bundle / "www" / "index.html") << "<p>home</p>";
  std::ofstream(bundle / "www" / "css" / "site.css") << "p{}";
  std::ofstream(bundle / "secret.txt") << "secret";
  fs::create_symlink(bundle / "secret.txt", bundle / "www" / "link.txt");
  ns::Environment::setBundleFolder(bundle);

  struct Case {
    const char* url;
    int status;
    const char* mime;
    const char* body;
  };
  // The first three rows are one origin: the host is compared without regard to case, port 80 is
  // the default, and the query plays no part in finding the file. The next rows aim at secret.txt
  // with a plain "..", with the dots escaped as %2e, with the slashes escaped as %2f, and through
  // the link. They get the same 404 as a file that does not exist, and it comes as a response, not
  // as an error.
  const Case cases[] = {
      {"http://app.localhost/", 200, "text/html", "<p>home</p>"},
      {"http://app.localhost/index.html?x=1", 200, "text/html", "<p>home</p>"},
      {"http://APP.localhost:80/css/site.css", 200, "text/css", "p{}"},
      {"http://app.localhost/../secret.txt", 404, "text/plain", "Not Found"},
      {"http://app.localhost/%2e%2e/secret.txt", 404, "text/plain", "Not Found"},
      {"http://app.localhost/css/..%2f..%2fsecret.txt", 404, "text/plain", "Not Found"},
      {"http://app.localhost/link.txt", 404, "text/plain", "Not Found"},
      {"http://app.localhost/nothing.js", 404, "text/plain", "Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto result = fetch(request(c.url));
    ASSERT_FALSE(result.error);
    ASSERT_TRUE(http(result));
    EXPECT_EQ(http(result)->statusCode(), c.status);
    EXPECT_EQ(http(result)->MIMEType(), c.mime);
    EXPECT_EQ(body(result), c.body);
  }
  auto synchronous = URLLoader::shared().loadSynchronously(request("http://app.localhost/"), {});
  EXPECT_EQ(body(synchronous), "<p>home</p>");
  EXPECT_EQ(http(synchronous)->textEncodingName(), "utf-8");
  // The bundle folder is set for the whole process, not for this fixture, so it is cleared before
  // other tests run.
  ns::Environment::setBundleFolder({});
}

TEST_F(URLLoaderTest, OtherSpellingsOfTheAppHostNeverReachTheNetwork) {
  // app.localhost resolves to the loopback address, where this server listens: whatever reached
  // the network would be answered here.
  server.route("/x", {.body = "from the network"});
  const std::string port = std::to_string(server.port());
  server.route("/bounce",
               {.status = 302, .headers = {{"Location", "http://app.localhost:" + port + "/x"}}});
  // A user name or another port in the URL gives -1000 when the caller asks for it directly, while
  // a redirect to such a URL gives -1010. The second row has no port and so means port 80, not
  // this server; for that row the code is the evidence, not the request count below.
  const std::pair<std::string, int> cases[] = {
      {"http://u@app.localhost:" + port + "/x", -1000},
      {"http://u:p@app.localhost/x", -1000},
      {"http://app.localhost:" + port + "/x", -1000},
      {server.url("/bounce"), -1010},
  };
  for (const auto& [url, code] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(errorCode(fetch(request(url))), code);
  }
  EXPECT_EQ(server.requestCount("/x"), 0u);
}

TEST_F(URLLoaderTest, SynchronousLoadRunsOnTheCallingThread) {
  std::thread::id servedFor;
  server.route("/sync", {.body = "sync body"});
  URLLoader::Options options;
  // Progress runs on the thread that does the transfer, which is how the test learns which one it
  // was. The body must not be empty, or there might be no report and servedFor would stay the id
  // of no thread.
  options.progress = [&](long long, long long) { servedFor = std::this_thread::get_id(); };
  auto result = URLLoader::shared().loadSynchronously(request(server.url("/sync")), options);
  EXPECT_EQ(body(result), "sync body");
  EXPECT_EQ(servedFor, std::this_thread::get_id());
}

}  // namespace

namespace {

// A task's completion may own what calls into the loader as it goes (an operation queue that
// joins its workers): a loader that goes lets go of its tasks without its lock. The fault would
// hang, so it runs in a child with an alarm.
TEST_F(URLLoaderTest, ALoaderThatGoesLetsGoOfARunningTaskWithoutItsLock) {
  // In this style the child starts the test program afresh and runs this test up to the
  // EXPECT_EXIT, so it has a live server of its own. A bare fork would copy only the calling
  // thread and leave the server's threads behind.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The server sends 4 of the 1000 bytes and then stalls, so the transfer is still running when
  // the loader goes.
  server.route("/stuck", {.body = std::string(1000, 's'), .stallAfterBodyBytes = 4});
  // Holds a plain pointer, since owning the loader from inside one of its own tasks would keep it
  // alive for good.
  struct CancelsWhenDropped {
    URLLoader* loader;
    ~CancelsWhenDropped() { loader->cancel(0); }
  };
  // After owned.reset() the completion holds the last reference, so the destructor above runs
  // exactly when the loader lets go of the task. The loop waits until the server has the request,
  // so that the task is running and not queued. Exit code 0 is reached only if loader.reset()
  // returns; after a hang the alarm ends the child by a signal, which does not match
  // ExitedWithCode(0).
  EXPECT_EXIT(
      {
        ::alarm(20);
        auto loader = std::make_unique<URLLoader>(1);
        auto owned = std::make_shared<CancelsWhenDropped>(CancelsWhenDropped{loader.get()});
        loader->load(request(server.url("/stuck")), {}, [owned](URLLoadResult) {});
        owned.reset();
        for (int i = 0; i < 1000 && !server.lastRequest("/stuck"); ++i)
          std::this_thread::sleep_for(10ms);
        loader.reset();  // the running transfer is cancelled, and its task goes
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
