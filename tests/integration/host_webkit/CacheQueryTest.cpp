// The UI's side of the request hook's question and what it promises: the page's process is the
// page's, so a question without this run's secret, cut short or malformed is a miss and the cache
// is never asked; the pinned answers stay within their bounds, the least recently used going.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <set>

#include "host/webkit/CacheQueryServer.h"
#include "host/webkit/HitStore.h"
#include "host/webkit/RequestHookProtocol.h"

namespace {

class Connection {
 public:
  explicit Connection(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~Connection() { ::close(fd_); }
  bool connected() const { return connected_; }
  std::string ask(const std::string& message) {
    if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) < 0) return "(not sent)";
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, 10000) <= 0) return "(no answer)";
    char answer[64];
    auto got = ::recv(fd_, answer, sizeof answer, 0);
    return got > 0 ? std::string(answer, static_cast<std::size_t>(got)) : "(closed)";
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST(CacheQuery, OnlyAWellFormedQuestionWithTheSecretReachesTheCache) {
  std::atomic<int> asked{0};
  std::map<std::string, std::string> lastHeaders;
  auto started = CacheQueryServer::start([&](const std::string& url, const auto& headers) {
    ++asked;
    lastHeaders = headers;
    return url == "https://example.org/a.png";
  });
  ASSERT_TRUE(started) << started.error();
  auto server = started.take();
  Connection connection(server->socketPath());
  ASSERT_TRUE(connection.connected());
  const std::string secret = server->secret();
  struct Case {
    std::string message, answer;
    int asked;
  };
  const std::vector<Case> cases = {
      {secret + "\nhttps://example.org/a.png\nAccept: image/*\n", "hit", 1},
      {secret + "\nhttps://example.org/b.png\n", "miss", 1},
      {"wrong\nhttps://example.org/a.png\n", "miss", 0},
      {secret.substr(1) + "\nhttps://example.org/a.png\n", "miss", 0},
      {secret, "miss", 0},
      {secret + "\n\n", "miss", 0},
      {secret + "\nhttps://example.org/a b.png\n", "miss", 0},
      {secret + "\nhttps://example.org/a.png\nnot a header\n", "miss", 0},
      {secret + "\nhttps://example.org/" + std::string(RequestHookProtocol::kMaxURL, 'a'), "miss",
       0},
      {secret +
           "\nhttps://example.org/a.png\nX: " + std::string(RequestHookProtocol::kMaxQuery, 'x'),
       "miss", 0},
      {secret + std::string("\nhttps://example.org/a.png\0x\n", 29), "miss", 0},
  };
  for (const auto& c : cases) {
    int before = asked;
    EXPECT_EQ(connection.ask(c.message), c.answer) << c.message.substr(0, 80);
    EXPECT_EQ(asked - before, c.asked) << c.message.substr(0, 80);
  }
  EXPECT_EQ(lastHeaders, (std::map<std::string, std::string>{}));
  // The connection still answers after all that.
  EXPECT_EQ(connection.ask(secret + "\nhttps://example.org/a.png\nAccept: image/*\n"), "hit");
  EXPECT_EQ(lastHeaders, (std::map<std::string, std::string>{{"Accept", "image/*"}}));
}

TEST(CacheQuery, TheSocketIsGoneWithTheServer) {
  std::string path;
  {
    auto started = CacheQueryServer::start([](const auto&, const auto&) { return false; });
    ASSERT_TRUE(started) << started.error();
    path = started.value()->socketPath();
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(Connection(path).connected());
}

Ref<NSData> bytes(std::size_t length) {
  return std::make_shared<NSData>(std::vector<std::uint8_t>(length, 7));
}

TEST(HitStore, KeepsItsBoundsAndGivesUpTheLeastRecentlyUsed) {
  HitStore store(100, 3);
  EXPECT_TRUE(store.pin("a", {bytes(40), "image/png", {}}).empty());
  EXPECT_TRUE(store.pin("b", {bytes(40), "", {}}).empty());
  ASSERT_TRUE(store.find("a"));  // a is now the most recent
  EXPECT_EQ(store.pin("c", {bytes(40), "", {}}), (std::vector<std::string>{"b"}));
  EXPECT_EQ(store.bytes(), 80u);
  EXPECT_FALSE(store.find("b"));
  EXPECT_EQ(store.find("a")->mimeType, "image/png");
  // Replacing an entry counts its bytes once.
  EXPECT_TRUE(store.pin("c", {bytes(10), "", {}}).empty());
  EXPECT_EQ(store.bytes(), 50u);
  EXPECT_TRUE(store.pin("d", {bytes(1), "", {}}).empty());
  // The entries' bound: one goes for each past three.
  EXPECT_EQ(store.pin("e", {bytes(1), "", {}}), (std::vector<std::string>{"a"}));
  // An answer larger than the whole bound is never held, and takes nothing out.
  EXPECT_TRUE(store.pin("huge", {bytes(101), "", {}}).empty());
  EXPECT_FALSE(store.find("huge"));
  EXPECT_EQ(store.size(), 3u);
  auto gone = store.clear();
  EXPECT_EQ(std::set<std::string>(gone.begin(), gone.end()),
            (std::set<std::string>{"c", "d", "e"}));
  EXPECT_EQ(store.bytes(), 0u);
}

}  // namespace
