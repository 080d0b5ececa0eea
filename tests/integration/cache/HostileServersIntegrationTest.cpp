// Image servers that answer with whatever a hostile or broken server can send. Each is asked for
// by the routing cache as a page's images would be: the process goes on, nothing of theirs is
// stored, and the memory they cost is given back.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <stdexcept>

#include "cache/CorvelURLCache.h"
#include "cache/Util.h"
#include "support/ImageFixtures.h"
#include "support/ImageRoutingSandbox.h"

namespace {

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// zeros bytes of zeros, gzip-wrapped wraps times: a few hundred kilobytes that inflate to far
// more than any body bound.
std::string gzipBomb(std::size_t zeros, int wraps) {
  std::string data(zeros, '\0');
  for (int i = 0; i < wraps; ++i) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    deflateEnd(&z);
    data = out.substr(0, z.total_out);  // not out itself: its capacity is the bound's
  }
  return data;
}

class HostileServers : public ::testing::Test {
 protected:
  static ImageDownloader::Config downloads() {
    ImageDownloader::Config config;  // the shipped bounds, only a shorter time
    config.timeoutSeconds = 2;
    return config;
  }

  ImageRoutingSandbox sandbox{downloads()};
  Ref<CorvelURLCache> cache = std::make_shared<CorvelURLCache>(
      1 << 20, 1 << 20, (sandbox.device().folder() / "store").string(), 0);

  Ref<NSCachedURLResponse> ask(const std::string& u) {
    return cache->cachedResponseForRequest(*ImageRoutingSandbox::request(u));
  }
  bool stored(const std::string& u) {
    return sandbox.loader()->diskImageExistsForURL(NSURL::URLWithString(u)) ||
           sandbox.loader()->imageCache()->diskImageExistsWithKey(Util::md5Hash(u));
  }
};

TEST_F(HostileServers, NothingIsStoredAndTheMemoryComesBack) {
  const std::string jpeg = fixtures::asString(fixtures::jpeg(64, 64));
  std::vector<std::pair<std::string, std::string>> manyHeaders;
  for (int i = 0; i < 10000; ++i) manyHeaders.emplace_back("X-Filler-" + std::to_string(i), "v");
  const std::string bomb = gzipBomb(std::size_t{256} << 20, 1);
  const std::string doubleBomb = gzipBomb(std::size_t{256} << 20, 2);

  struct Case {
    const char* path;
    LoopbackHttpServer::Route route;
  };
  const Case cases[] = {
      {"/reset-mid-body.jpg", {.body = jpeg, .resetAfterBodyBytes = jpeg.size() / 2}},
      {"/never-ends.png", {.endless = true}},
      {"/ten-thousand-headers.jpg", {.headers = manyHeaders, .body = jpeg}},
      {"/two-gigabytes.jpg", {.body = jpeg, .declaredLength = "2147483648"}},
      {"/gzip-bomb.png", {.headers = {{"Content-Encoding", "gzip"}}, .body = bomb}},
      {"/gzip-bomb-twice.png",
       {.headers = {{"Content-Encoding", "gzip, gzip"}}, .body = doubleBomb}},
      {"/loop.png", {.status = 302, .headers = {{"Location", "/loop.png"}}}},
      {"/loop-a.gif", {.status = 301, .headers = {{"Location", "/loop-b.gif"}}}},
      {"/loop-b.gif", {.status = 301, .headers = {{"Location", "/loop-a.gif"}}}},
  };
  for (const auto& c : cases) sandbox.server().route(c.path, c.route);

  auto round = [&] {
    for (const auto& c : cases) EXPECT_FALSE(ask(sandbox.server().url(c.path))) << c.path;
    ASSERT_TRUE(sandbox.settle(std::chrono::seconds(30)));
  };
  // The first round sets up what any transfer needs (threads, their heaps); later rounds show
  // whether hostile answers leave memory behind.
  round();
  const std::size_t afterFirst = residentBytes();
  for (int i = 0; i < 3; ++i) round();
  const std::size_t afterMore = residentBytes();
  const double grownMiB =
      (static_cast<double>(afterMore) - static_cast<double>(afterFirst)) / (1 << 20);
  std::printf("resident: %.1f MiB after one round, %.1f MiB after four (%+.1f MiB)\n",
              static_cast<double>(afterFirst) / (1 << 20),
              static_cast<double>(afterMore) / (1 << 20), grownMiB);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' allocators hold freed blocks back (ASan's quarantine alone is 256 MiB), so
  // the resident size says nothing there; the other checks stand.
  (void)grownMiB;
#else
  EXPECT_LT(grownMiB, 32.0);
#endif

  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_GE(sandbox.server().requestCount(c.path), 4u);
    EXPECT_FALSE(stored(sandbox.server().url(c.path)));
  }
  EXPECT_FALSE(sandbox.log().contains("缓存成功"));
  EXPECT_EQ(sandbox.loader()->imageCache()->memoryCache().count(), 0u);
}

TEST_F(HostileServers, HeadersAndCookiesThatAreNotTextDoNotStopAGoodImage) {
  const std::string png = fixtures::asString(fixtures::png(12, 9));
  sandbox.server().route("/odd-headers.png",
                         {.headers = {{"Set-Cookie", "n\xff\xfe=\xc3\x28; Path=/"},
                                      {"Set-Cookie", "ok=1; Domain=\x80\x81; Path=/\xff"},
                                      {"X-Junk", "\xed\xa0\x80\xf8\x88\x80\x80\x80"},
                                      {"Content-Type", "image/\xff"}},
                          .body = png});
  const std::string u = sandbox.server().url("/odd-headers.png");
  EXPECT_FALSE(ask(u));
  ASSERT_TRUE(sandbox.runUntil([&] { return sandbox.log().contains("缓存成功"); }));
  auto answer = ask(u);
  ASSERT_TRUE(answer);
  auto image = UIImage::imageWithData(answer->data());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixelWidth(), 12u);
}

}  // namespace
