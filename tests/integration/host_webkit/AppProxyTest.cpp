// The proxy alone, as any local process reaches it: only this run's credentials are answered,
// the app's folder never gives out what is outside it, bodies are bounded, and other plain-http
// requests reach their server with the page's headers (and none meant for the proxy).
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "EngineFixture.h"
#include "host/webkit/AppProxy.h"
#include "support/LoopbackHttpServer.h"

using webkit_test::spinUntil;

namespace {

struct Answer {
  long status = 0;
  std::string body;
};

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

class AppProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvel-proxy-test-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    folder_ = pattern;
    std::filesystem::create_directories(folder_ / "www" / "sub");
    std::ofstream(folder_ / "www" / "index.html") << "<p>app";
    std::ofstream(folder_ / "secret.txt") << "outside";
    std::ofstream(folder_ / "www" / "sub" / "a b.txt") << "spaced";
    std::filesystem::create_symlink(folder_ / "secret.txt", folder_ / "www" / "link.txt");
    AppProxy::Options options;
    options.webContentFolder = folder_ / "www";
    options.maxRequestBody = 1024;
    auto started = AppProxy::start(options);
    ASSERT_TRUE(started) << started.error();
    proxy_ = started.take();
  }
  void TearDown() override {
    proxy_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // A request through the proxy from another thread (the proxy runs on this one's loop).
  Answer fetch(const std::string& url, const std::string& credentials,
               const std::vector<std::string>& headers = {}, const std::string& body = {}) {
    std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_->port());
    auto future = std::async(std::launch::async, [=] {
      Answer answer;
      CURL* curl = curl_easy_init();
      curl_slist* list = nullptr;
      for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
      if (!credentials.empty()) curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, credentials.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
      curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
      if (!body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
      curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
      if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
      curl_slist_free_all(list);
      curl_easy_cleanup(curl);
      return answer;
    });
    EXPECT_TRUE(spinUntil(
        [&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return future.get();
  }
  std::string credentials() const { return proxy_->user() + ":" + proxy_->secret(); }

  std::filesystem::path folder_;
  std::unique_ptr<AppProxy> proxy_;
};

TEST_F(AppProxyTest, AnswersOnlyThisRunsCredentials) {
  LoopbackHttpServer server;
  server.route("/", {200, {}, "upstream"});
  struct Case {
    std::string credentials;
    long status;
  };
  for (const auto& c : {Case{"", 407}, Case{proxy_->user() + ":wrong", 407},
                        Case{"someone:" + proxy_->secret(), 407}, Case{credentials(), 200}}) {
    SCOPED_TRACE(c.credentials);
    EXPECT_EQ(fetch("http://app.localhost/index.html", c.credentials).status, c.status);
    // Never an open relay: without the secret nothing reaches another server.
    EXPECT_EQ(fetch(server.url("/"), c.credentials).status, c.status);
  }
  EXPECT_EQ(server.totalRequestCount(), 1u);
}

TEST_F(AppProxyTest, ServesOnlyTheFolder) {
  struct Case {
    std::string url;
    long status;
    std::string body;
  };
  for (const auto& c : {Case{"http://app.localhost/index.html", 200, "<p>app"},
                        Case{"http://app.localhost/", 200, "<p>app"},
                        Case{"http://app.localhost/sub/a%20b.txt", 200, "spaced"},
                        Case{"http://app.localhost/../secret.txt", 404, "Not Found"},
                        Case{"http://app.localhost/sub/%2e%2e/%2e%2e/secret.txt", 404, "Not Found"},
                        Case{"http://app.localhost/link.txt", 404, "Not Found"},
                        Case{"http://app.localhost/missing", 404, "Not Found"},
                        Case{"http://app.localhost:8080/index.html", 403, "Forbidden"},
                        Case{"http://APP.localhost/index.html", 200, "<p>app"}}) {
    SCOPED_TRACE(c.url);
    auto answer = fetch(c.url, credentials());
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
  EXPECT_EQ(fetch("http://app.localhost/index.html", credentials(), {}, "x=1").status, 405);
  EXPECT_GE(proxy_->counters().fromFolder, 3u);
}

TEST_F(AppProxyTest, ForwardsOtherPlainHttpWithThePagesHeadersAndBoundsBodies) {
  LoopbackHttpServer server;
  server.route("/echo", {201, {{"X-From-Server", "yes"}}, std::string(300000, 'b')});
  auto answer = fetch(server.url("/echo?q=1"), credentials(),
                      {"X-Page: kept", "Cookie: a=1", "User-Agent: the-page"}, "small");
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, std::string(300000, 'b'));
  auto seen = server.lastRequest("/echo");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->target, "/echo?q=1");
  EXPECT_EQ(seen->headers["x-page"], "kept");
  EXPECT_EQ(seen->headers["cookie"], "a=1");
  EXPECT_EQ(seen->headers["user-agent"], "the-page");
  EXPECT_EQ(seen->body, "small");
  EXPECT_EQ(seen->headers.count("proxy-authorization"), 0u);
  EXPECT_EQ(proxy_->counters().forwarded, 1u);

  // A body past the bound is refused before it is read, and not forwarded.
  EXPECT_EQ(fetch(server.url("/echo"), credentials(), {}, std::string(2048, 'x')).status, 413);
  EXPECT_EQ(server.totalRequestCount(), 1u);
}

}  // namespace

namespace {

TEST_F(AppProxyTest, AServerThatCannotBeReachedIsTheProxysOwnBadGateway) {
  auto answer = fetch("http://127.0.0.1:1/", credentials());
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.body, "Bad Gateway");
}

}  // namespace
