#include "host/webkit/extension/QueryClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "host/webkit/RequestHookProtocol.h"

QueryClient::QueryClient(std::string socketPath, std::string secret)
    : path_(std::move(socketPath)), secret_(std::move(secret)) {}

QueryClient::~QueryClient() {
  disconnect();
}

bool QueryClient::connect() {
  if (fd_ >= 0) return true;
  sockaddr_un address{};
  if (path_.empty() || path_.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.data(), path_.size());
  fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    disconnect();
    return false;
  }
  return true;
}

void QueryClient::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool QueryClient::asks(const std::string& url, const std::string& headers) {
  std::string query = secret_ + "\n" + url + "\n" + headers;
  if (query.size() > RequestHookProtocol::kMaxQuery) return false;
  if (!connect()) return false;
  if (::send(fd_, query.data(), query.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(query.size())) {
    disconnect();
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(RequestHookProtocol::kQueryTimeoutMs);
  char answer[16];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    pollfd waiting{fd_, POLLIN, 0};
    int ready = left > 0 ? ::poll(&waiting, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      // A late answer would be read as the next request's: this connection is done.
      disconnect();
      return false;
    }
    ssize_t got = ::recv(fd_, answer, sizeof(answer), 0);
    if (got <= 0) {
      disconnect();
      return false;
    }
    return std::string(answer, static_cast<std::size_t>(got)) == RequestHookProtocol::kHit;
  }
}
