// The store that a flow's runner plays: its lookups are answered in the lookup service's JSON
// form with the record the flow gave, on 127.0.0.1 only and only while the store lives, and no
// connection that sends too much or nothing keeps a lookup from its answer.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/flow/FlowStore.h"
#include "support/Deadlines.h"

using nlohmann::json;

namespace flow_store_test {

// A connection to address:port, or -1 when it is refused. Reads wait at most `wait`.
int connectTo(const char* address, unsigned short port,
              std::chrono::seconds wait = kLoadedMachineWait) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  timeval timeout{static_cast<time_t>(wait.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void sendAll(int fd, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// What the server sent until it closed the connection; none when the read timed out first.
std::optional<std::string> readToEnd(int fd) {
  std::string out;
  char buffer[4096];
  while (true) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return out;
    if (n < 0) return errno == ECONNRESET ? std::optional(out) : std::nullopt;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

struct Answer {
  int status = 0;
  std::string head, body;
};

Answer request(unsigned short port, const std::string& text) {
  int fd = connectTo("127.0.0.1", port);
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  sendAll(fd, text);
  auto all = readToEnd(fd);
  ::close(fd);
  Answer answer;
  if (!all) return answer;
  auto split = all->find("\r\n\r\n");
  if (split == std::string::npos) return answer;
  answer.head = all->substr(0, split);
  answer.body = all->substr(split + 4);
  if (answer.head.rfind("HTTP/1.1 ", 0) == 0) answer.status = std::stoi(answer.head.substr(9, 3));
  return answer;
}

Answer lookup(unsigned short port, const std::string& target = "/lookup?id=615204873") {
  return request(port, "GET " + target +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           "Accept-Encoding: gzip\r\n\r\n");
}

std::unique_ptr<FlowStore> started() {
  auto store = FlowStore::start();
  EXPECT_TRUE(store) << store.error();
  return store ? store.take() : nullptr;
}

TEST(FlowStore, ALookupGetsTheRecordInTheLookupServicesForm) {
  auto store = started();
  ASSERT_TRUE(store);
  const json record{{"version", "2.0"}, {"trackViewUrl", "https://s.example/app/id1"}};
  const struct {
    const char* what;
    json listed;
    json expected;
  } cases[] = {
      {"before any store step", nullptr, {{"resultCount", 0}, {"results", json::array()}}},
      {"a record", record, {{"resultCount", 1}, {"results", {record}}}},
      {"a record without a page",
       {{"version", "1.0.0"}},
       {{"resultCount", 1}, {"results", {{{"version", "1.0.0"}}}}}},
      {"unlisted again", nullptr, {{"resultCount", 0}, {"results", json::array()}}},
  };
  bool first = true;
  for (const auto& c : cases) {
    if (!first) store->list(c.listed);
    first = false;
    auto answer = lookup(store->port());
    EXPECT_EQ(answer.status, 200) << c.what << ": " << answer.head;
    EXPECT_NE(answer.head.find("Content-Type: application/json"), std::string::npos) << c.what;
    EXPECT_EQ(json::parse(answer.body, nullptr, false), c.expected)
        << c.what << ": " << answer.body;
  }
  EXPECT_EQ(store->lookups(), 4u);
  // The lookup takes whatever id it is asked for, and none.
  EXPECT_EQ(lookup(store->port(), "/lookup").status, 200);
}

TEST(FlowStore, OnlyAGetOfTheLookupIsAnswered) {
  auto store = started();
  ASSERT_TRUE(store);
  store->list({{"version", "2.0"}});
  EXPECT_EQ(lookup(store->port(), "/search?term=corvel").status, 404);
  EXPECT_EQ(lookup(store->port(), "/").status, 404);
  EXPECT_EQ(request(store->port(), "DELETE /lookup HTTP/1.1\r\nHost: x\r\n\r\n").status, 405);
  // A request with a body is not a lookup: the connection closes without an answer.
  EXPECT_EQ(
      request(store->port(), "POST /lookup HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello")
          .status,
      0);
  EXPECT_EQ(request(store->port(), "not http at all\r\n\r\n").status, 0);
  EXPECT_EQ(store->lookups(), 0u);
}

TEST(FlowStore, ItListensOn127001OnlyAndOnlyWhileItLives) {
  auto store = started();
  ASSERT_TRUE(store);
  const unsigned short port = store->port();
  EXPECT_EQ(store->lookupURL(), "http://127.0.0.1:" + std::to_string(port) + "/lookup");
  // Another loopback address of this machine: a store bound to every address would answer it.
  EXPECT_EQ(connectTo("127.0.0.2", port), -1);
  int open = connectTo("127.0.0.1", port);
  ASSERT_GE(open, 0);
  store.reset();
  // The connection that was open ends with the store, and nothing listens on the port after it.
  EXPECT_TRUE(readToEnd(open));
  ::close(open);
  EXPECT_EQ(connectTo("127.0.0.1", port), -1);
}

TEST(FlowStore, ConnectionsThatSendNothingOrTooMuchDoNotKeepALookupWaiting) {
  auto store = started();
  ASSERT_TRUE(store);
  store->list({{"version", "2.0"}});
  std::vector<int> silent;
  for (std::size_t i = 0; i < FlowStore::kMaxConnections + 4; ++i)
    silent.push_back(connectTo("127.0.0.1", store->port()));
  int flood = connectTo("127.0.0.1", store->port());
  ASSERT_GE(flood, 0);
  sendAll(flood, "GET /lookup HTTP/1.1\r\nX-Pad: " + std::string(100 * 1024, 'a') + "\r\n\r\n");
  auto answer = lookup(store->port());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(json::parse(answer.body, nullptr, false)["resultCount"], 1);
  // The head past its bound got no answer; the oldest silent ones gave way to the newer
  // connections (the others the store closes once their head is late).
  auto flooded = readToEnd(flood);
  ASSERT_TRUE(flooded);
  EXPECT_EQ(flooded->find("200"), std::string::npos) << *flooded;
  ::close(flood);
  for (std::size_t i = 0; i < silent.size(); ++i) {
    ASSERT_GE(silent[i], 0);
    if (i < 4) {
      EXPECT_EQ(readToEnd(silent[i]), std::optional<std::string>("")) << i;
    }
    ::close(silent[i]);
  }
}

}  // namespace flow_store_test
