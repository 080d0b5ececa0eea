/*
 * Answers HTTP requests on a loopback port from a table of routes, including deliberately slow,
 * broken or endless answers. One thread accepts connections and gives each its own thread, which
 * reads requests in turn, records them and writes the configured response. Routes, counters and
 * the thread list share one mutex; a condition variable announces both new requests and shutdown.
 * Socket waits are short polls, so the threads notice the stop flag soon after the destructor sets
 * it.
 */
#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace {

// Upper bound on one socket wait, and so roughly how late a blocked thread notices stopping_.
constexpr int kPollMs = 20;

std::string lower(std::string s) {
  // The cast matters because tolower is undefined for negative values other than EOF, which a
  // plain char can hold.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string& s) {
  auto begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t\r") - begin + 1);
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free one, so parallel servers do not collide. The chosen
  // number is read back with getsockname.
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0) {
    ::close(listener_);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started once the socket is listening and port_ is set; a client connecting before the thread
  // runs waits in the backlog.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stopping_ = true;
  changed_.notify_all();
  // The acceptor goes first so that no connection can be added afterwards. The list is then
  // swapped out and joined without the lock, because connection threads need mutex_ to finish.
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& thread : connections) thread.join();
  ::close(listener_);
}

void LoopbackHttpServer::route(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

std::string LoopbackHttpServer::baseURL() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string LoopbackHttpServer::url(const std::string& pathAndQuery) const {
  return baseURL() + pathAndQuery;
}

std::size_t LoopbackHttpServer::peakConcurrentRequests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = peakAnswering_.find(path);
  return it == peakAnswering_.end() ? 0 : it->second;
}

std::size_t LoopbackHttpServer::requestCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

std::size_t LoopbackHttpServer::totalRequestCount() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::optional<LoopbackHttpServer::Request> LoopbackHttpServer::lastRequest(
    const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = last_.find(path);
  if (it == last_.end()) return std::nullopt;
  return it->second;
}

// The count runs from the server's start, not from this call, so earlier requests satisfy it. A
// request counts once it is fully read, before its answer is sent.
bool LoopbackHttpServer::waitForRequests(const std::string& path, std::size_t count,
                                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    auto it = counts_.find(path);
    return it != counts_.end() && it->second >= count;
  });
}

void LoopbackHttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // The head and the body go out in separate writes: with Nagle's algorithm the body would
    // wait for the client's delayed acknowledgement of the head, some 40 ms an answer.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::lock_guard lock(mutex_);
    // Threads that have finished stay in the list until the destructor joins them.
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

// True when the full delay has passed, false when the server is stopping. Notifications for new
// requests merely recheck the predicate and do not shorten the delay.
bool LoopbackHttpServer::sleepUnlessStopped(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, delay, [&] { return stopping_.load(); });
}

// Bytes past the current request stay in the buffer, so a client may send several requests at once
// and have them answered in order.
void LoopbackHttpServer::serve(int fd) {
  std::string buffer;
  char chunk[16384];
  while (!stopping_) {
    auto headerEnd = buffer.find("\r\n\r\n");
    if (headerEnd == std::string::npos) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kPollMs) <= 0) continue;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    Request request;
    std::string head = buffer.substr(0, headerEnd);
    std::size_t lineEnd = head.find("\r\n");
    // A request without headers leaves no line break in `head`; lineEnd is then npos and substr
    // takes the whole text.
    std::string requestLine = head.substr(0, lineEnd);
    auto firstSpace = requestLine.find(' ');
    auto secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string::npos || secondSpace == std::string::npos) return;
    request.method = requestLine.substr(0, firstSpace);
    request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    // Routes and counters use the path without its query: `/a?x=1` becomes `/a`.
    request.path = request.target.substr(0, request.target.find('?'));
    std::string version = requestLine.substr(secondSpace + 1);
    std::size_t position = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (position < head.size()) {
      auto next = head.find("\r\n", position);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(position, next - position);
      if (auto colon = line.find(':'); colon != std::string::npos) {
        std::string name = lower(trim(line.substr(0, colon)));
        std::string value = trim(line.substr(colon + 1));
        // Names are lower-cased, so later lookups work whatever the client's spelling. A repeated
        // header is joined to the first value with a comma.
        auto [it, inserted] = request.headers.emplace(name, value);
        if (!inserted) it->second += ", " + value;
      }
      position = next + 2;
    }
    std::size_t bodyLength = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end())
      bodyLength = std::stoul(it->second);
    std::size_t bodyStart = headerEnd + 4;
    // Part or all of the body may have arrived with the head, so only the remainder is awaited.
    while (buffer.size() < bodyStart + bodyLength && !stopping_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kPollMs) <= 0) continue;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    if (stopping_) return;
    request.body = buffer.substr(bodyStart, bodyLength);
    buffer.erase(0, bodyStart + bodyLength);

    // HTTP/1.1 stays open unless the client says close, while an older version stays open only if
    // it asks for keep-alive.
    bool keepAlive = version == "HTTP/1.1";
    if (auto it = request.headers.find("connection"); it != request.headers.end())
      keepAlive = lower(it->second) != "close" && (keepAlive || lower(it->second) == "keep-alive");
    if (!answer(fd, request) || !keepAlive) return;
  }
}

// Returns whether the connection can carry another request; on false the caller closes it.
bool LoopbackHttpServer::answer(int fd, const Request& request) {
  Route route;
  bool found = false;
  {
    // The route is copied so that the handler, delays and sending run without the lock, and a test
    // may replace the route meanwhile.
    std::lock_guard lock(mutex_);
    ++counts_[request.path];
    ++total_;
    last_[request.path] = request;
    if (auto it = routes_.find(request.path); it != routes_.end()) {
      route = it->second;
      found = true;
    }
  }
  changed_.notify_all();
  // Counts answers in progress for one path, with the destructor covering every return below.
  // Three overlapping requests raise the peak to 3, and it stays there when the count falls.
  struct Answering {
    LoopbackHttpServer& server;
    const std::string& path;
    Answering(LoopbackHttpServer& s, const std::string& p) : server(s), path(p) {
      std::lock_guard lock(server.mutex_);
      auto& now = ++server.answering_[path];
      auto& peak = server.peakAnswering_[path];
      peak = std::max(peak, now);
    }
    ~Answering() {
      std::lock_guard lock(server.mutex_);
      --server.answering_[path];
    }
    Answering(const Answering&) = delete;
    Answering& operator=(const Answering&) = delete;
  } answering(*this, request.path);
  if (!found) {
    route.status = 404;
    route.body = "not found";
  }
  // The handler's result replaces the whole route, so the delay and failure settings below are
  // those it returned.
  if (route.handler) route = route.handler(request);
  if (route.delay.count() > 0 && !sleepUnlessStopped(route.delay)) return false;
  if (route.reset) {
    // A zero linger turns the close into a reset.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    return false;
  }

  // Loops because send may take part of the data. MSG_NOSIGNAL turns a vanished client into an
  // error return instead of a SIGPIPE that would end the test process.
  auto sendAll = [&](const char* data, std::size_t size) {
    while (size > 0) {
      if (stopping_) return false;
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, kPollMs) <= 0) continue;
      ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  };

  std::string head =
      "HTTP/1.1 " + std::to_string(route.status) + " " + reason(route.status) + "\r\n";
  for (const auto& [name, value] : route.headers) head += name + ": " + value + "\r\n";
  bool headOnly = request.method == "HEAD";
  if (route.endless) {
    // With no length given, the body lasts until the connection closes. The loop ends when the
    // client goes away or the server stops.
    head += "Connection: close\r\n\r\n";
    if (!sendAll(head.data(), head.size())) return false;
    std::string filler(64 * 1024, 'x');
    while (!headOnly && sendAll(filler.data(), filler.size())) {
    }
    return false;
  }
  std::size_t length = route.generatedBodyBytes ? route.generatedBodyBytes : route.body.size();
  head += "Content-Length: " + route.declaredLength.value_or(std::to_string(length)) + "\r\n\r\n";
  if (!sendAll(head.data(), head.size())) return false;
  // HEAD gets the same Content-Length as GET would, without the body.
  if (headOnly) return true;
  // The declared length may disagree with the body, so the connection cannot be reused. Declaring
  // 10 for a 5-byte body makes the client see it end early.
  if (route.declaredLength) {
    sendAll(route.body.data(), route.body.size());
    return false;
  }
  if (route.resetAfterBodyBytes) {
    sendAll(route.body.data(), std::min(*route.resetAfterBodyBytes, route.body.size()));
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    return false;
  }
  if (route.generatedBodyBytes) {
    std::string filler(64 * 1024, 'x');
    // The body is sent in filler-sized pieces, so a large one needs little memory: 150000 bytes go
    // as 65536, 65536 and 18928.
    for (std::size_t left = length; left > 0;) {
      std::size_t n = std::min(left, filler.size());
      if (!sendAll(filler.data(), n)) return false;
      left -= n;
    }
    return true;
  }
  if (route.stallAfterBodyBytes) {
    std::size_t sent = std::min(*route.stallAfterBodyBytes, route.body.size());
    if (!sendAll(route.body.data(), sent)) return false;
    // Holds the connection open and silent until the server stops, leaving the client to give up
    // by its own timeout.
    while (sleepUnlessStopped(std::chrono::milliseconds(kPollMs))) {
    }
    return false;
  }
  return sendAll(route.body.data(), route.body.size());
}
