// The panel's server against a local process that holds its connections open, trickles its
// requests or sends what a browser never would: the panel still gets in, and each such
// connection ends soon.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>

#include "PanelFixture.h"
#include "support/Deadlines.h"

namespace host_e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A plain TCP connection to the panel's port, written and read by hand.
class RawConnection {
 public:
  explicit RawConnection(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // What arrives until the server closes or the time is up; `closed` tells which.
  std::string readUntilClosed(std::chrono::milliseconds timeout, bool* closed) {
    std::string got;
    *closed = false;
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (::poll(&p, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        *closed = true;
        return got;
      }
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_;
  bool connected_ = false;
};

class PanelConnections : public PanelEndToEnd {
 protected:
  std::string hostHeader() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
};

TEST_F(PanelConnections, FortyHalfOpenConnectionsDoNotKeepAPanelOut) {
  startPanel();
  ASSERT_NE(port_, 0);
  // Some say nothing, some begin a request line and stop, some stop inside the head.
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 40; ++i) {
    auto c = std::make_unique<RawConnection>(port_);
    ASSERT_TRUE(c->connected()) << i;
    if (i % 3 == 1) c->send("GET " + path_);
    if (i % 3 == 2) c->send("GET " + path_ + " HTTP/1.1\r\n" + hostHeader());
    idle.push_back(std::move(c));
  }
  auto first = panel();
  ASSERT_TRUE(first);
  // And again with them all still open: a panel that reconnects gets in too.
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<RawConnection>(port_));
  auto second = panel();
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->send(R"({"cmd":"state"})"));
  EXPECT_TRUE(
      second->waitFor([](const json& m) { return isReply(m, "state"); }, kLoadedMachineWait));
  EXPECT_EQ(httpGet(url_).status, 200);
}

TEST_F(PanelConnections, AHeadNotCompleteWithinFiveSecondsIsClosed) {
  startPanel();
  ASSERT_NE(port_, 0);
  RawConnection slow(port_);
  ASSERT_TRUE(slow.connected());
  const auto start = Clock::now();
  ASSERT_TRUE(slow.send("GET " + path_ + " HTTP/1.1\r\n" + hostHeader()));
  // A header byte a second keeps the connection busy, but the head is due as a whole.
  bool closed = false;
  while (!closed && Clock::now() - start < 20s) {
    slow.readUntilClosed(1s, &closed);
    if (!closed) slow.send("X");
  }
  const auto waited = Clock::now() - start;
  EXPECT_TRUE(closed);
  EXPECT_GE(waited, 4s);
  EXPECT_LE(waited, 12s) << std::chrono::duration_cast<std::chrono::seconds>(waited).count();
}

TEST_F(PanelConnections, ARequestLineWithoutTheTokenIsRefusedBeforeItsHeadEnds) {
  startPanel();
  ASSERT_NE(port_, 0);
  const std::string token = path_.substr(1, 64);
  const std::string lines[] = {
      "GET / HTTP/1.1\r\n",
      "GET /" + token + " HTTP/1.1\r\n",
      "GET /x" + path_ + " HTTP/1.1\r\n",
      "GET\r\n",
      "\r\n",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    RawConnection c(port_);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send(line + hostHeader()));  // and no end of the head
    bool closed = false;
    auto answer = c.readUntilClosed(3s, &closed);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << answer;
    EXPECT_TRUE(closed);
  }
}

TEST_F(PanelConnections, TwoHostHeadersAreABadRequest) {
  startPanel();
  ASSERT_NE(port_, 0);
  const std::string ours = hostHeader();
  const std::string evil = "Host: evil.example:" + std::to_string(port_) + "\r\n";
  const std::pair<std::string, std::string> heads[] = {
      {ours + evil, "HTTP/1.1 400"},
      {evil + ours, "HTTP/1.1 400"},
      {ours + ours, "HTTP/1.1 400"},
      {ours, "HTTP/1.1 200"},
  };
  for (const auto& [headers, status] : heads) {
    SCOPED_TRACE(headers);
    RawConnection c(port_);
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.send("GET " + path_ + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n"));
    bool closed = false;
    auto answer = c.readUntilClosed(5s, &closed);
    EXPECT_TRUE(answer.starts_with(status)) << answer;
    EXPECT_TRUE(closed);
  }
}

}  // namespace
}  // namespace host_e2e
