// The HTTP client against a loopback server: answers of every status reach the delegate on the
// main thread with the body decoded by its charset; failures (stalls, size, no server) reach
// nothing but the failure operation and the log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/foundation/Environment.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSHTTPCookieStorage.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSURLError.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/HTTPRequest.h"
#include "platform/services/UserAgent.h"
#include "platform/uikit/UIApplication.h"
#include "support/DeviceSandbox.h"
#include "support/LoopbackHttpServer.h"

using nlohmann::json;

namespace {

// Records what the client tells its delegate, so that a test can look at it after the loop has
// stopped. Finishes and failures are counted apart, which lets a test require one outcome and the
// absence of the other. The status and text are copied during the call, so reading them later does
// not need the request. A failure that carries no error leaves errorCode at 0, which no expected
// code here equals.
class Recorder : public HTTPRequestDelegate {
 public:
  void requestFinished(HTTPRequest& request) override {
    ++finished;
    onMainThread = RunLoop::main().isMainThread();
    status = request.responseStatusCode();
    text = request.responseString();
  }
  void requestFailed(HTTPRequest& request) override {
    ++failed;
    onMainThread = RunLoop::main().isMainThread();
    errorCode = request.error() ? request.error()->code() : 0;
  }
  int finished = 0, failed = 0;
  bool onMainThread = false;
  int status = 0;
  std::string text;
  long errorCode = 0;
};

class HTTPRequestTest : public ::testing::Test {
 protected:
  // The cookie storage is shared by the whole process, so it is emptied here as well as in
  // TearDown, and a test starts without cookies whatever ran before it. The log is cleared last,
  // so lines written during the set-up don't count in a test's totals.
  void SetUp() override {
    // The display name holds characters outside ASCII, which the default user agent test expects
    // back byte for byte. Both version keys are equal, so that agent shows 2.1 once and has no rv:
    // part.
    writeInfo({{"CFBundleIdentifier", "com.example.client"},
               {"CFBundleDisplayName", "Corvel 演示"},
               {"CFBundleName", "Corvel"},
               {"CFBundleShortVersionString", "2.1"},
               {"CFBundleVersion", "2.1"}});
    auto jar = NSHTTPCookieStorage::sharedHTTPCookieStorage();
    jar->deleteAllCookies();
    jar->setCookieAcceptPolicy(NSHTTPCookieAcceptPolicyAlways);
    log.clear();
  }
  void TearDown() override { NSHTTPCookieStorage::sharedHTTPCookieStorage()->deleteAllCookies(); }

  // Both property lists are on disk and the bundle folder is set before the main bundle is
  // reloaded. Calling it again within a test replaces the app's information, as the user agent
  // test does for each of its cases.
  void writeInfo(const json& info) {
    auto bundle = sandbox.folder() / "bundle";
    std::filesystem::create_directories(bundle);
    PropertyList::writeFile(bundle / "Info.plist", info);
    PropertyList::writeFile(bundle / "Settings.plist", json::object());
    ns::Environment::setBundleFolder(bundle);
    NSBundle::reloadMainBundle();
  }

  // Starts the request and runs the main loop until its delegate has been told.
  std::shared_ptr<Recorder> run(const Ref<HTTPRequest>& request) {
    auto recorder = std::make_shared<Recorder>();
    request->setDelegate(recorder);
    request->startAsynchronous();
    // The condition holds on a finish or a failure, so either ends the wait. The limit is an
    // EXPECT because googletest allows ASSERT only in functions that return void; after 20 seconds
    // without an answer the caller gets a recorder with both counts at 0.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return recorder->finished + recorder->failed > 0; },
                                         std::chrono::seconds(20)));
    return recorder;
  }
  Ref<HTTPRequest> request(const std::string& pathAndQuery) {
    return HTTPRequest::requestWithURL(NSURL::URLWithString(server.url(pathAndQuery)));
  }

  // Members are built in this order and destroyed in reverse, so the sandbox's folder exists
  // before the server and the log capture start and outlives both.
  DeviceSandbox sandbox;
  LoopbackHttpServer server;
  ns::LogCapture log;
};

TEST_F(HTTPRequestTest, AnyStatusFinishesOnTheMainThreadWithTheBodyDecodedByItsCharset) {
  // Expected texts are UTF-8 whatever the body's charset was. The ISO 8859-1 byte E9 becomes C3
  // A9, the windows-1252 byte 80 becomes E2 82 AC, and the byte FF, malformed in UTF-8, becomes
  // the replacement character EF BF BD. An unknown charset is read as ISO 8859-1, like a missing
  // one. The malformed literals are split because a hex escape would otherwise take the following
  // b as another digit.
  struct Case {
    int status;
    const char* contentType;
    std::string body;
    std::string text;
  } cases[] = {
      {200, "text/plain; charset=utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
      {500, "text/plain", "caf\xE9", "caf\xC3\xA9"},  // no charset: ISO 8859-1
      {404, "application/json; charset=ISO-8859-1", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
      {200, "text/plain; charset=\"windows-1252\"", "\x80", "\xE2\x82\xAC"},
      {200, "text/plain; charset=utf-8",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},  // malformed
      {200, "text/plain; charset=no-such-set", "\xE9", "\xC3\xA9"},
      {302, "text/plain", "moved, but nowhere", "moved, but nowhere"},  // no Location
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType + std::string(" ") + std::to_string(c.status));
    // Every case uses the same path, so the route is set again before each request.
    server.route(
        "/text",
        {.status = c.status, .headers = {{"Content-Type", c.contentType}}, .body = c.body});
    auto recorder = run(request("/text"));
    EXPECT_EQ(recorder->finished, 1);
    EXPECT_EQ(recorder->failed, 0);
    EXPECT_TRUE(recorder->onMainThread);
    EXPECT_EQ(recorder->status, c.status);
    EXPECT_EQ(recorder->text, c.text);
  }
}

TEST_F(HTTPRequestTest, SendsTheDefaultUserAgentGzipCookiesAndTheCallersHeaders) {
  auto lookup = NSURL::URLWithString(server.url("/lookup?id=1"));
  // The cookie is stored as if this address had set it; Path=/ makes it match /lookup, so the
  // request must carry it without the test adding a header.
  NSHTTPCookieStorage::sharedHTTPCookieStorage()->setCookiesFromHeaders({"visit=42; Path=/"},
                                                                        *lookup, nullptr);
  server.route("/lookup", {.body = "{}"});
  auto req = HTTPRequest::requestWithURL(lookup);
  req->setMethod("GET");
  req->addHeader("Content-Type", "text/plain");
  req->addHeader("content-type", "application/json");  // replaces the first
  // The line break is dropped and the rest is joined, giving "oneInjected: yes", so one value
  // can't become two header lines. The checks below look for both the joined value and the absence
  // of a second header.
  req->addHeader("X-Note", "one\r\nInjected: yes");
  auto recorder = run(req);
  ASSERT_EQ(recorder->finished, 1);
  auto sent = server.lastRequest("/lookup");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->method, "GET");
  EXPECT_EQ(sent->target, "/lookup?id=1");
  EXPECT_EQ(sent->headers["accept-encoding"], "gzip");
  EXPECT_EQ(sent->headers["content-type"], "application/json");
  EXPECT_EQ(sent->headers["cookie"], "visit=42");
  EXPECT_EQ(sent->headers["x-note"], "oneInjected: yes");
  EXPECT_FALSE(sent->headers.contains("injected"));
  // The name's UTF-8 bytes go on the wire as they are, one header character each.
  EXPECT_EQ(sent->headers["user-agent"], "Corvel 演示 2.1 (iPhone; iOS 17.0; zh_CN)");
}

TEST_F(HTTPRequestTest, TheUserAgentNamesTheAppItsVersionAndTheDevice) {
  // This is a copy, so the changes take effect only once it is handed back through
  // setDeviceSettings.
  auto settings = UIApplication::sharedApplication()->deviceSettings();
  settings.model = "iPhone9,1";
  settings.systemVersion = "10.3.1";
  settings.localeIdentifier = "en_GB";
  UIApplication::sharedApplication()->setDeviceSettings(settings);
  // The display name wins over the bundle name, and equal versions are written once. When they
  // differ, the short one comes first and the other follows as rv:120. In the last case the
  // display name is a number instead of a string, so the bundle name is used, and the only version
  // present stands alone.
  struct Case {
    json info;
    const char* agent;
  } cases[] = {
      {{{"CFBundleDisplayName", "Corvel"},
        {"CFBundleName", "corvel"},
        {"CFBundleShortVersionString", "1.2"},
        {"CFBundleVersion", "1.2"}},
       "Corvel 1.2 (iPhone9,1; iOS 10.3.1; en_GB)"},
      {{{"CFBundleName", "corvel"},
        {"CFBundleShortVersionString", "1.2"},
        {"CFBundleVersion", "120"}},
       "corvel 1.2 rv:120 (iPhone9,1; iOS 10.3.1; en_GB)"},
      {{{"CFBundleDisplayName", 7}, {"CFBundleName", "corvel"}, {"CFBundleVersion", "120"}},
       "corvel 120 (iPhone9,1; iOS 10.3.1; en_GB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.agent);
    writeInfo(c.info);
    EXPECT_EQ(UserAgent::defaultUserAgent(), c.agent);
  }
}

// Covers a server that sends nothing and one that stops after 4 of the body's 14 bytes; both must
// end as a time-out. The silent route's 30 second delay is longer than the 20 seconds run() waits,
// so a request that ignored its one-second limit would fail the test instead of passing late.
TEST_F(HTTPRequestTest, AStallFailsAfterTheTimeOutWithoutFinishing) {
  const std::string body = R"({"results":[]})";
  server.route("/silent", {.body = body, .delay = std::chrono::seconds(30)});
  server.route("/stuck", {.body = body, .stallAfterBodyBytes = 4});
  for (const char* path : {"/silent", "/stuck"}) {
    SCOPED_TRACE(path);
    log.clear();
    auto req = request(path);
    req->setTimeoutSeconds(1);
    auto recorder = run(req);
    EXPECT_EQ(recorder->finished, 0);
    EXPECT_EQ(recorder->failed, 1);
    EXPECT_EQ(recorder->errorCode, NSURLErrorTimedOut);
    EXPECT_TRUE(recorder->onMainThread);
    // Each failure writes exactly one line, which is why the log is cleared for every path.
    EXPECT_EQ(log.lines().size(), 1u);
  }
}

TEST_F(HTTPRequestTest, OtherFailuresReachOnlyTheFailureOperationAndTheLog) {
  server.route("/huge", {.generatedBodyBytes = 3u << 20});
  server.route("/endless", {.endless = true});
  // The first two bodies are too long, one of 3 MiB and one without an end, and must give the same
  // code. The other two never get an answer: one address refuses the connection, the other has a
  // scheme the client doesn't support.
  struct Case {
    std::string url;
    long errorCode;
  } cases[] = {
      {server.url("/huge"), -1103},
      {server.url("/endless"), -1103},
      {"http://127.0.0.1:1/lookup", NSURLErrorCannotConnectToHost},
      {"file:///etc/hostname", NSURLErrorUnsupportedURL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    log.clear();
    auto recorder = run(HTTPRequest::requestWithURL(NSURL::URLWithString(c.url)));
    EXPECT_EQ(recorder->finished, 0);
    EXPECT_EQ(recorder->failed, 1);
    EXPECT_EQ(recorder->errorCode, c.errorCode);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].find("?"), std::string::npos);
  }
}

TEST_F(HTTPRequestTest, ADelegateThatThrowsIsLoggedAndTheLoopGoesOn) {
  struct Thrower : HTTPRequestDelegate {
    void requestFinished(HTTPRequest&) override { throw std::runtime_error("bad delegate"); }
  };
  server.route("/x", {.body = "x"});
  auto thrower = std::make_shared<Thrower>();
  auto req = request("/x");
  req->setDelegate(thrower);
  req->startAsynchronous();
  // The throwing delegate keeps no count to wait for, so the log line is the sign that the
  // exception was caught. Only the line's end is compared, which leaves its beginning free to
  // vary.
  auto logged = [&] {
    for (const auto& line : log.lines())
      if (line.ends_with("its delegate failed: bad delegate")) return true;
    return false;
  };
  EXPECT_TRUE(RunLoop::main().runUntil(logged, std::chrono::seconds(20)));
  // The loop still runs what comes next.
  auto recorder = run(request("/x"));
  EXPECT_EQ(recorder->finished, 1);
}

// Needs no fixture, since the rule is decided from the two addresses alone. Only the schemes
// matter: changing the host is allowed, and HTTPS in capitals counts as https.
TEST(HTTPRequestRedirectRule, OnlyAStepDownFromHttpsToHttpIsRefused) {
  struct Case {
    const char* from;
    const char* to;
    bool allowed;
  } cases[] = {
      {"https://a.example/x", "http://a.example/x", false},
      {"HTTPS://a.example/x", "http://b.example/y", false},
      {"https://a.example/x", "https://b.example/y", true},
      {"http://a.example/x", "https://a.example/x", true},
      {"http://a.example/x", "http://b.example/y", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    auto from = NSURL::URLWithString(c.from);
    auto to = NSURL::URLWithString(c.to);
    // Stops here when an address doesn't parse, because both pointers are dereferenced next.
    ASSERT_TRUE(from && to);
    EXPECT_EQ(HTTPRequestAllowsRedirect(*from, *to), c.allowed);
  }
}

}  // namespace
