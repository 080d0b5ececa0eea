#include "host/webkit/CacheQueryServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "host/webkit/RequestHookProtocol.h"
#include "host/webkit/Secrets.h"
#include "platform/foundation/NSLog.h"

namespace {

// One web process a page, and a few more while a crashed one is replaced.
constexpr std::size_t kMaxConnections = 8;

// "Name: value" lines into a map; false when a line is not one (the query is refused).
bool parseHeaders(std::string_view text, std::map<std::string, std::string>& headers) {
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    auto colon = line.find(": ");
    if (colon == std::string_view::npos || colon == 0) return false;
    headers[std::string(line.substr(0, colon))] = std::string(line.substr(colon + 2));
  }
  return true;
}

}  // namespace

Result<std::unique_ptr<CacheQueryServer>> CacheQueryServer::start(Decide decide) {
  auto server = std::make_unique<CacheQueryServer>(Token{}, std::move(decide));
  if (auto why = server->listen(); !why.empty())
    return Result<std::unique_ptr<CacheQueryServer>>::failure(why);
  server->thread_ = std::thread([raw = server.get()] { raw->run(); });
  return Result<std::unique_ptr<CacheQueryServer>>::success(std::move(server));
}

CacheQueryServer::CacheQueryServer(Token, Decide decide) : decide_(std::move(decide)) {}

std::string CacheQueryServer::listen() {
  secret_ = randomSecret();
  if (secret_.empty()) return "no random secret for the request hook";
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvel-hook-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) return "no folder for the request hook's socket";
  folder_ = name.data();
  path_ = (folder_ / "q").string();
  sockaddr_un address{};
  if (path_.size() >= sizeof(address.sun_path)) return "the request hook's socket path is too long";
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path_.data(), path_.size());
  listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) ||
      ::listen(listener_, 8))
    return std::string("the request hook cannot listen: ") + std::strerror(errno);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) return "no eventfd for the request hook";
  return {};
}

CacheQueryServer::~CacheQueryServer() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    if (::write(wake_, &one, sizeof one) < 0) NSLog("webkit: the request hook's thread not woken");
    thread_.join();
  }
  if (listener_ >= 0) ::close(listener_);
  if (wake_ >= 0) ::close(wake_);
  std::error_code ignored;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
}

const char* CacheQueryServer::answer(const char* bytes, std::size_t length) {
  try {
    return decideQuery(std::string_view(bytes, length));
  } catch (const std::exception& e) {
    NSLog("webkit: the request hook's answer failed: %s", e.what());
  } catch (...) {
    NSLog("webkit: the request hook's answer failed");
  }
  return RequestHookProtocol::kMiss;
}

const char* CacheQueryServer::decideQuery(std::string_view text) {
  auto first = text.find('\n');
  if (first == std::string_view::npos || !sameSecret(secret_, text.data(), first))
    return RequestHookProtocol::kMiss;
  text.remove_prefix(first + 1);
  auto second = text.find('\n');
  std::string_view url = text.substr(0, second);
  if (url.empty() || url.size() > RequestHookProtocol::kMaxURL ||
      url.find_first_of(std::string_view("\r\0 ", 3)) != std::string_view::npos)
    return RequestHookProtocol::kMiss;
  std::map<std::string, std::string> headers;
  if (second != std::string_view::npos && !parseHeaders(text.substr(second + 1), headers))
    return RequestHookProtocol::kMiss;
  ++queries_;
  return decide_(std::string(url), headers) ? RequestHookProtocol::kHit
                                            : RequestHookProtocol::kMiss;
}

void CacheQueryServer::run() noexcept {
  std::vector<int> clients;
  std::vector<char> buffer(RequestHookProtocol::kMaxQuery + 1);
  for (;;) {
    std::vector<pollfd> watched{{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
    for (int fd : clients) watched.push_back({fd, POLLIN, 0});
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents) break;
    if (watched[1].revents & POLLIN) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0 && clients.size() < kMaxConnections)
        clients.push_back(client);
      else if (client >= 0)
        ::close(client);
    }
    std::vector<int> gone;
    for (std::size_t i = 2; i < watched.size(); ++i) {
      if (!watched[i].revents) continue;
      int fd = watched[i].fd;
      ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        gone.push_back(fd);
        continue;
      }
      if (got < 0) continue;
      // A message past the bound arrives cut short: it is answered, as a miss.
      const char* reply = static_cast<std::size_t>(got) > RequestHookProtocol::kMaxQuery
                              ? RequestHookProtocol::kMiss
                              : answer(buffer.data(), static_cast<std::size_t>(got));
      if (::send(fd, reply, std::strlen(reply), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
        gone.push_back(fd);
    }
    for (int fd : gone) {
      ::close(fd);
      std::erase(clients, fd);
    }
  }
  for (int fd : clients) ::close(fd);
}
