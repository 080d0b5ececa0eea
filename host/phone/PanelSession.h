#pragma once
// One connection to the panel's server: HTTP requests (the panel's files), then, when it asks
// for it and may, a WebSocket: a panel's or a DevTools front end's. Runs on the server's thread;
// sendEvent/sendFrame/close may be called from any thread while the server runs.
//
// What waits to be sent is bounded: events up to a number of bytes, past which the connection is
// closed (a panel that misses events would show a phone that is not there); frames one at most,
// a newer one taking the place of the one not sent yet.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/phone/PanelServer.h"

class PanelSession : public std::enable_shared_from_this<PanelSession> {
 public:
  enum class Kind { Http, Panel, DevTools };
  PanelSession(boost::asio::ip::tcp::socket socket, std::weak_ptr<PanelServer> server);
  ~PanelSession();
  PanelSession(const PanelSession&) = delete;
  PanelSession& operator=(const PanelSession&) = delete;

  void start();
  void sendEvent(std::string message);
  void sendFrame(std::shared_ptr<const std::string> frame);
  // The last event, after what waits before it; then the WebSocket's own close, so that the panel
  // reads it before the connection ends (the host's exit status, as it exits).
  void sendLastAndClose(std::string message);
  // The WebSocket's own close with `reason`, after what waits (a front end whose session ended).
  void closeWhenSent(std::string reason);
  void close();
  Kind kind() const { return kind_; }
  // The console's sink of this panel; main thread only.
  std::shared_ptr<int> sink() const { return sink_; }
  // Panel messages posted to the main loop and not run yet; bounded by the server.
  std::atomic<int> pendingCommands{0};

 private:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  using Response = boost::beast::http::response<boost::beast::http::string_body>;
  void readRequest();
  void readRequestLine();
  void onRequestLine(std::string_view line);
  void readHead();
  void onRequest(const boost::beast::error_code& error);
  void endConnection();
  void respond(Response response, bool keepAlive);
  Response bare(boost::beast::http::status status, const Request& request) const;
  Response file(const PanelAccess::Decision& decision, const Request& request) const;
  // A body the panel's page may load, with the headers every file gets.
  Response served(std::string body, const std::string& contentType, const Request& request) const;
  void upgrade(Kind kind);
  void readMessage();
  void post();  // schedules writeNext on the server's thread
  void writeNext();
  void closed();

  std::weak_ptr<PanelServer> server_;
  boost::beast::tcp_stream stream_;
  std::optional<boost::beast::websocket::stream<boost::beast::tcp_stream>> socket_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  std::shared_ptr<Response> response_;
  Kind kind_ = Kind::Http;
  std::shared_ptr<int> sink_ = std::make_shared<int>(0);
  std::unique_ptr<PanelServer::DevToolsSession> devtools_;
  bool ended_ = false;   // server's thread: closed() ran
  bool proven_ = false;  // server's thread: its request line was under the token

  // Guards the outbox. Lock order: this one, then the server loop's own (a post); nothing is
  // logged or let go under it, and the panel server's lock is never taken under it.
  std::mutex mutex_;
  std::deque<std::string> events_;
  std::size_t queued_ = 0, limit_ = 0;
  std::shared_ptr<const std::string> frame_;
  std::string writing_;  // the message being written (its buffer must live until done)
  std::shared_ptr<const std::string> writingFrame_;
  bool busy_ = false, posted_ = false, closing_ = false;
  bool closeWhenSent_ = false;  // sendLastAndClose: no frames, and the close once events are out
  std::string closeReason_;     // the close's reason, if any
  // A panel's first event is its hello (the console queues it before anything else for it),
  // which says the screen a frame is drawn on: frames wait until it is queued.
  bool greeted_ = false;
};
