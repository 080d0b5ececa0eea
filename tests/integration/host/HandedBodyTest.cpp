// The image loader's copy of a picture the page loads is made from the response the browser
// received, when the interceptor can take it; otherwise the loader downloads it, as it does
// without the browser. The browser is scripted; the URL cache, the loader and the server are real.
// The server's picture and the browser's differ in size, so that the copy tells where it came
// from.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "cache/CorvelURLCache.h"
#include "cache/Util.h"
#include "host/chromium/RequestInterceptor.h"
#include "platform/foundation/JSONBytes.h"
#include "support/ImageFixtures.h"
#include "support/ImageRoutingSandbox.h"
#include "unit/host/ScriptedConnection.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kBrowsersPicture = fixtures::asString(fixtures::jpeg(31, 17));
const std::string kServersPicture = fixtures::asString(fixtures::jpeg(40, 30));

struct Case {
  const char* name;
  int status;                                  // 0: the browser got no response at all
  std::optional<std::string> contentLength;    // as the browser tells it
  std::optional<std::string> contentEncoding;  // as the browser tells it
  std::string body;                            // what Fetch.getResponseBody answers
  bool bodyRefused = false;                    // ...or the browser refuses it
  bool responseNeverPauses = false;            // the page dropped the request
  std::size_t handedBound = 16u << 20;         // the interceptor's bound on taken bodies
  // What follows: the copy's width (0: none) and the server's requests for the picture.
  std::uint32_t copyWidth;
  std::size_t served;
};

class HandedBodyTest : public ::testing::Test {
 protected:
  void SetUp() override { NSURLCache::setSharedURLCache(cache); }
  void TearDown() override { NSURLCache::setSharedURLCache(nullptr); }

  static std::string length(const std::string& body) { return std::to_string(body.size()); }

  // The page's request of the picture, paused as the browser pauses it, then its response.
  void load(const Case& c, const std::string& path) {
    ScriptedConnection connection;
    connection.answer = [&c](const ScriptedConnection::Command& command)
        -> std::optional<DevToolsConnection::Result> {
      if (command.method != "Fetch.getResponseBody") return std::nullopt;
      if (c.bodyRefused)
        return DevToolsConnection::Result::failure(DevToolsError::Protocol, "No resource");
      return DevToolsConnection::Result{
          true, {{"body", ns::base64Encode(c.body)}, {"base64Encoded", true}}, {}, {}};
    };
    RequestInterceptor::Options options;
    options.webContentFolder = sandbox.device().folder();
    options.loadingThreads = 2;
    options.maxHandedBodyBytes = c.handedBound;
    options.bound = 300ms;
    RequestInterceptor interceptor(connection, options);
    const std::string url = sandbox.server().url(path);
    interceptor.requestPaused(
        "s", {{"requestId", "r1"}, {"request", {{"url", url}, {"method", "GET"}}}});
    interceptor.waitIdle();
    auto continued = connection.sent("Fetch.continueRequest");
    ASSERT_EQ(continued.size(), 1u);
    EXPECT_EQ(continued[0].params.value("interceptResponse", false), true)
        << "the response is not paused for its body";
    if (!c.responseNeverPauses) {
      json headers = json::array({{{"name", "Content-Type"}, {"value", "image/jpeg"}}});
      if (c.contentLength)
        headers.push_back({{"name", "Content-Length"}, {"value", *c.contentLength}});
      if (c.contentEncoding)
        headers.push_back({{"name", "Content-Encoding"}, {"value", *c.contentEncoding}});
      json response = {
          {"requestId", "r1"}, {"request", {{"url", url}}}, {"responseHeaders", headers}};
      if (c.status) {
        response["responseStatusCode"] = c.status;
      } else {
        response["responseErrorReason"] = "ConnectionReset";
      }
      ASSERT_TRUE(interceptor.responsePaused("s", response));
      // Not ours twice: the second pause of a request is the browser's logic's.
      EXPECT_FALSE(interceptor.responsePaused("s", response));
    }
    // The downloader has nothing left to do (the loader's completion has run) once the body was
    // handed over, or the loader's own download has ended.
    ASSERT_TRUE(sandbox.runUntil(
        [&] {
          interceptor.waitIdle();
          return sandbox.loader()->imageDownloader()->activeCount() == 0 &&
                 sandbox.loader()->imageDownloader()->queuedCount() == 0;
        },
        10s));
    ASSERT_TRUE(sandbox.settle());
    if (!c.responseNeverPauses) {
      // The page got its response once, whatever became of the body.
      EXPECT_EQ(connection.sent("Fetch.continueRequest").size(), 2u);
      EXPECT_TRUE(connection.sent("Fetch.failRequest").empty());
    }
    const auto counters = interceptor.counters();
    EXPECT_EQ(counters.bodiesHanded + counters.bodiesDeclined, 1u);
  }

  std::uint32_t copyWidth(const std::string& path) {
    auto image = sandbox.loader()->imageCache()->imageFromDiskCacheForKey(
        Util::md5Hash(sandbox.server().url(path)));
    return image ? image->pixelWidth() : 0;
  }

  ImageRoutingSandbox sandbox;
  Ref<CorvelURLCache> cache = std::make_shared<CorvelURLCache>();
};

TEST_F(HandedBodyTest, TheCopyComesFromTheBrowsersBytesOrElseFromTheLoadersOwnDownload) {
  const std::string notAPicture = "<html>not a picture</html>";
  const Case cases[] = {
      {"a success", 200, length(kBrowsersPicture), std::nullopt, kBrowsersPicture, false, false,
       16u << 20, 31, 0},
      {"a success, its encoding named", 200, length(kBrowsersPicture), "identity", kBrowsersPicture,
       false, false, 16u << 20, 31, 0},
      // The server's bytes are the picture all the same: the loader's download gets them.
      {"not found", 404, length(notAPicture), std::nullopt, notAPicture, false, false, 16u << 20,
       40, 1},
      {"a redirect", 302, "0", std::nullopt, "", false, false, 16u << 20, 40, 1},
      {"too large", 200, length(kBrowsersPicture), std::nullopt, kBrowsersPicture, false, false,
       kBrowsersPicture.size() - 1, 40, 1},
      {"no length", 200, std::nullopt, std::nullopt, kBrowsersPicture, false, false, 16u << 20, 40,
       1},
      {"a length that is no number", 200, "12, 12", std::nullopt, kBrowsersPicture, false, false,
       16u << 20, 40, 1},
      {"encoded", 200, length(kBrowsersPicture), "gzip", kBrowsersPicture, false, false, 16u << 20,
       40, 1},
      {"no response", 0, std::nullopt, std::nullopt, "", false, false, 16u << 20, 40, 1},
      {"the body refused", 200, length(kBrowsersPicture), std::nullopt, "", true, false, 16u << 20,
       40, 1},
      {"a body shorter than its length", 200, length(kBrowsersPicture), std::nullopt,
       kBrowsersPicture.substr(0, 100), false, false, 16u << 20, 40, 1},
      {"the response never paused", 200, std::nullopt, std::nullopt, "", false, true, 16u << 20, 40,
       1},
      // What the loader's download of these bytes would have done: no copy, and no second try
      // until the next request.
      {"not a picture", 200, length(notAPicture), std::nullopt, notAPicture, false, false,
       16u << 20, 0, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "/pics/" + std::to_string(n++) + ".jpg";
    sandbox.serve(path, kServersPicture, "image/jpeg");
    sandbox.log().clear();
    load(c, path);
    EXPECT_EQ(sandbox.server().requestCount(path), c.served);
    EXPECT_EQ(copyWidth(path), c.copyWidth);
    EXPECT_EQ(sandbox.log().count("缓存成功"), c.copyWidth ? 1u : 0u);
    EXPECT_EQ(sandbox.log().count("缓存失败"), 0u);
    // The loader's own key holds the same picture, as after its own download.
    auto own = sandbox.loader()->imageCache()->imageFromDiskCacheForKey(sandbox.server().url(path));
    EXPECT_EQ(own ? own->pixelWidth() : 0u, c.copyWidth);
  }
}

TEST_F(HandedBodyTest, AfterABodyThatIsNoPictureTheNextRequestTriesAgain) {
  const std::string path = "/pics/again.jpg";
  sandbox.serve(path, kServersPicture, "image/jpeg");
  const std::string notAPicture = "<html>not a picture</html>";
  load({"not a picture", 200, length(notAPicture), std::nullopt, notAPicture, false, false,
        16u << 20, 0, 0},
       path);
  ASSERT_EQ(copyWidth(path), 0u);
  // A request that nobody offers the bytes of: the loader downloads them.
  EXPECT_FALSE(
      cache->cachedResponseForRequest(*ImageRoutingSandbox::request(sandbox.server().url(path))));
  ASSERT_TRUE(sandbox.settle());
  EXPECT_EQ(sandbox.server().requestCount(path), 1u);
  EXPECT_EQ(copyWidth(path), 40u);
  EXPECT_EQ(sandbox.log().count("缓存成功"), 1u);
}

TEST_F(HandedBodyTest, TheNextRequestIsAnsweredFromTheCopyOfTheBrowsersBytes) {
  const std::string path = "/pics/next.jpg";
  sandbox.serve(path, kServersPicture, "image/jpeg");
  load({"a success", 200, length(kBrowsersPicture), std::nullopt, kBrowsersPicture, false, false,
        16u << 20, 31, 0},
       path);
  auto answer =
      cache->cachedResponseForRequest(*ImageRoutingSandbox::request(sandbox.server().url(path)));
  ASSERT_TRUE(answer);
  auto picture = UIImage::imageWithData(answer->data());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->pixelWidth(), 31u);
  EXPECT_EQ(sandbox.server().requestCount(path), 0u);
}

}  // namespace
