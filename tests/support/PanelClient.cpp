#include "support/PanelClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// The io_context comes first because the stream is built on it and must be destroyed before it.
// Nothing runs the context, as the calls made here are synchronous.
struct PanelClient::Socket {
  boost::asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  std::mutex writing;
};

namespace {

// The status of a refused upgrade, asked again as a plain request (the handshake does not keep
// the answer it refused).
int refusal(unsigned short port, const std::string& target, const std::string& host,
            const std::optional<std::string>& origin) {
  // Gives 0 whenever no complete answer could be read: connecting, writing or reading failed.
  boost::asio::io_context io;
  tcp::socket socket(io);
  beast::error_code error;
  socket.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), error);
  if (error) return 0;
  namespace http = beast::http;
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, host);
  request.set(http::field::connection, "Upgrade");
  request.set(http::field::upgrade, "websocket");
  request.set(http::field::sec_websocket_version, "13");
  request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  if (origin) request.set(http::field::origin, *origin);
  http::write(socket, request, error);
  if (error) return 0;
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response, error);
  return error ? 0 : static_cast<int>(response.result_int());
}

}  // namespace

PanelClient::Connected PanelClient::connect(unsigned short port, const std::string& target,
                                            const Handshake& how) {
  auto socket = std::make_unique<Socket>();
  beast::error_code error;
  socket->ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port),
                                  error);
  if (error) return {};
  // The handshake calls this while it builds its request, so it must be set beforehand. It holds
  // its own copy of the chosen headers.
  socket->ws.set_option(websocket::stream_base::decorator([how](websocket::request_type& r) {
    if (how.origin) r.set(beast::http::field::origin, *how.origin);
  }));
  // 64u << 20 is 67,108,864 bytes. A longer message makes the read fail, which ends the reader as
  // a closed connection would.
  socket->ws.read_message_max(64u << 20);
  websocket::response_type response;
  const std::string host = how.host.empty() ? "127.0.0.1:" + std::to_string(port) : how.host;
  socket->ws.handshake(response, host, target, error);
  // A refused client thus reaches the server twice, once by the handshake and once by the plain
  // request.
  if (error) return {nullptr, refusal(port, target, host, how.origin)};
  return {std::unique_ptr<PanelClient>(new PanelClient(std::move(socket))), 101};
}

PanelClient::PanelClient(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {
  // Started in the body, when the mutex, the condition variable and the message list that the
  // thread uses already exist.
  reader_ = std::thread([this] { readLoop(); });
}

PanelClient::~PanelClient() {
  close();
}

// The order matters: shutdown wakes the reader, join waits until it has left the stream, and only
// then is the descriptor closed. A second call finds nothing to join and ignores the socket
// errors, so the destructor can follow an explicit close().
void PanelClient::close() {
  beast::error_code ignored;
  // Ends the reader's blocking read; the server sees the connection go.
  socket_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  if (reader_.joinable()) reader_.join();
  socket_->ws.next_layer().close(ignored);
}

void PanelClient::readLoop() {
  beast::flat_buffer buffer;
  while (true) {
    beast::error_code error;
    socket_->ws.read(buffer, error);
    if (error == websocket::error::closed) {
      std::lock_guard lock(mutex_);
      close_ = Close{static_cast<int>(socket_->ws.reason().code),
                     std::string(socket_->ws.reason().reason.c_str())};
    }
    if (error) break;
    std::string text = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    std::lock_guard lock(mutex_);
    // Frames come many a second: past the first few only their size is kept.
    if (parsed.is_object() && parsed.value("event", "") == "frame" && ++frames_ > 5 &&
        parsed.contains("data") && parsed["data"].is_string())
      parsed["data"] = parsed["data"].get<std::string>().size();
    messages_.push_back(parsed.is_discarded() ? nlohmann::json{{"unparsed", text}} : parsed);
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  ended_ = true;
  changed_.notify_all();
}

bool PanelClient::send(const std::string& text) {
  // Beast allows one write at a time on a stream. As this is not mutex_, a write that blocks does
  // not keep the reader from storing messages.
  std::lock_guard lock(socket_->writing);
  beast::error_code error;
  socket_->ws.text(true);
  socket_->ws.write(boost::asio::buffer(text), error);
  return !error;
}

std::optional<nlohmann::json> PanelClient::waitFor(const Predicate& predicate,
                                                   std::chrono::milliseconds timeout,
                                                   std::size_t from) {
  // The predicate runs with mutex_ held, so it must not call messages() or count(), which would
  // lock it again.
  std::unique_lock lock(mutex_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Kept across wake-ups, so no message is tested twice: with from = 3 and five stored, it tests 3
  // and 4, then waits for index 5. A count() taken before an action serves as from.
  std::size_t next = from;
  while (true) {
    for (; next < messages_.size(); ++next)
      if (predicate(messages_[next])) return messages_[next];
    // A message may have been stored just as the time ran out, hence one more look before giving
    // up.
    if (ended_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
      for (; next < messages_.size(); ++next)
        if (predicate(messages_[next])) return messages_[next];
      return std::nullopt;
    }
  }
}

std::optional<nlohmann::json> PanelClient::waitForEvent(const std::string& event,
                                                        std::chrono::milliseconds timeout,
                                                        std::size_t from) {
  return waitFor([&](const nlohmann::json& m) { return m.value("event", "") == event; }, timeout,
                 from);
}

std::vector<nlohmann::json> PanelClient::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::size_t PanelClient::count() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

std::optional<PanelClient::Close> PanelClient::closedWith() const {
  std::lock_guard lock(mutex_);
  return close_;
}

bool PanelClient::waitClosed(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Any read error sets ended_, including the one that close() causes on this side.
  return changed_.wait_for(lock, timeout, [this] { return ended_; });
}
