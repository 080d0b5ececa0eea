#include "host/phone/PanelSession.h"

#include <boost/asio/post.hpp>
#include <filesystem>
#include <fstream>

#include "platform/foundation/NSLog.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr std::size_t kMaxHeader = 16 * 1024;
constexpr std::size_t kMaxRequestBody = 4 * 1024;
constexpr std::size_t kMaxFile = 16u << 20;
// A connection holds a slot while it waits: the head of a request it has begun comes at once from
// any browser, so one that trickles is not a panel.
constexpr auto kHeadWait = std::chrono::seconds(5);
// A panel's connection kept alive between its requests.
constexpr auto kIdleWait = std::chrono::seconds(30);
constexpr std::size_t kReadPiece = 1024;
// A front end asks for whole documents and response bodies: more room than a panel's events.
constexpr std::size_t kDevToolsQueueFactor = 8;

}  // namespace

PanelSession::PanelSession(boost::asio::ip::tcp::socket socket, std::weak_ptr<PanelServer> server)
    : server_(std::move(server)), stream_(std::move(socket)) {}

PanelSession::~PanelSession() {
  if (!proven_) return;  // the server forgets the others on its own
  if (auto server = server_.lock()) server->connectionClosed();
}

void PanelSession::start() {
  readRequest();
}

void PanelSession::readRequest() {
  parser_.emplace();
  parser_->header_limit(kMaxHeader);
  parser_->body_limit(kMaxRequestBody);
  if (proven_) {
    // Its next request, on a connection that has shown the token and holds a slot of its own.
    stream_.expires_after(kIdleWait);
    return readHead();
  }
  // The whole of the first request, line, header and body, within the one deadline.
  stream_.expires_after(kHeadWait);
  readRequestLine();
}

void PanelSession::readRequestLine() {
  auto data = buffer_.cdata();
  std::string_view read(static_cast<const char*>(data.data()), data.size());
  if (auto end = read.find("\r\n"); end != std::string_view::npos)
    return onRequestLine(read.substr(0, end));
  if (read.size() >= kMaxHeader) return endConnection();
  stream_.async_read_some(buffer_.prepare(kReadPiece),
                          [self = shared_from_this()](beast::error_code error, std::size_t n) {
                            if (error) return self->endConnection();
                            self->buffer_.commit(n);
                            self->readRequestLine();
                          });
}

void PanelSession::onRequestLine(std::string_view line) {
  auto server = server_.lock();
  if (!server) return;
  // METHOD SP target SP version: the target is all this needs before the rest arrives.
  auto start = line.find(' ');
  auto end = start == std::string_view::npos ? start : line.find(' ', start + 1);
  std::string_view target =
      end == std::string_view::npos ? std::string_view() : line.substr(start + 1, end - start - 1);
  Response response{http::status::forbidden, 11};
  if (server->access().underToken(target)) {
    if (server->admitProven(shared_from_this())) {
      proven_ = true;
      return readHead();
    }
    response.result(http::status::service_unavailable);
  }
  response.set(http::field::cache_control, "no-store");
  response.set(http::field::content_length, "0");
  respond(std::move(response), false);
}

void PanelSession::readHead() {
  http::async_read(stream_, buffer_, *parser_,
                   [self = shared_from_this()](beast::error_code error, std::size_t) {
                     self->onRequest(error);
                   });
}

void PanelSession::endConnection() {
  beast::error_code ignored;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
}

void PanelSession::onRequest(const beast::error_code& error) {
  if (error) return endConnection();
  auto server = server_.lock();
  if (!server) return;
  const Request& request = parser_->get();
  // Which Host counts is the reader's guess when there are two: neither does.
  if (request.count(http::field::host) > 1)
    return respond(bare(http::status::bad_request, request), false);
  PanelAccess::Request asked;
  asked.method = std::string_view(request.method_string().data(), request.method_string().size());
  asked.target = std::string_view(request.target().data(), request.target().size());
  auto header = [&](http::field field) -> std::optional<std::string_view> {
    auto it = request.find(field);
    if (it == request.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
  };
  asked.host = header(http::field::host);
  asked.origin = header(http::field::origin);
  asked.upgrade = websocket::is_upgrade(request);
  auto decision = server->access().decide(asked);
  using Verdict = PanelAccess::Verdict;
  switch (decision.verdict) {
    case Verdict::Forbidden:
      return respond(bare(http::status::forbidden, request), false);
    case Verdict::NotFound:
      return respond(bare(http::status::not_found, request), request.keep_alive());
    case Verdict::File:
      return respond(file(decision, request), request.keep_alive());
    case Verdict::AppIcon: {
      // The bundle's icon, read and checked once when the server started.
      const auto& icon = server->options().appIcon;
      if (!icon) return respond(bare(http::status::not_found, request), request.keep_alive());
      return respond(served(*icon, decision.contentType, request), request.keep_alive());
    }
    case Verdict::PanelSocket:
    case Verdict::DevToolsSocket:
      if (!server->admitSocket())
        return respond(bare(http::status::service_unavailable, request), false);
      return upgrade(decision.verdict == Verdict::PanelSocket ? Kind::Panel : Kind::DevTools);
  }
}

PanelSession::Response PanelSession::bare(http::status status, const Request& request) const {
  Response response{status, request.version()};
  response.set(http::field::cache_control, "no-store");
  response.set(http::field::content_length, "0");
  return response;
}

PanelSession::Response PanelSession::file(const PanelAccess::Decision& decision,
                                          const Request& request) const {
  // Measured before it is read, and read no further than measured: a file that grows meanwhile
  // costs no more memory than the bound.
  std::error_code sizeError;
  const auto size = std::filesystem::file_size(decision.file, sizeError);
  if (sizeError || size > kMaxFile) return bare(http::status::not_found, request);
  std::ifstream in(decision.file, std::ios::binary);
  std::string body(static_cast<std::size_t>(size), '\0');
  in.read(body.data(), static_cast<std::streamsize>(body.size()));
  if (!in) return bare(http::status::not_found, request);
  return served(std::move(body), decision.contentType, request);
}

PanelSession::Response PanelSession::served(std::string body, const std::string& contentType,
                                            const Request& request) const {
  Response response{http::status::ok, request.version()};
  response.set(http::field::cache_control, "no-store");
  response.set(http::field::content_type, contentType);
  response.set("X-Content-Type-Options", "nosniff");
  // The token is in the address: no other site may learn it from a link.
  response.set("Referrer-Policy", "no-referrer");
  const std::string self = std::to_string(server_.lock() ? server_.lock()->port() : 0);
  response.set("Content-Security-Policy",
               "default-src 'self'; img-src 'self' data:; connect-src 'self' ws://127.0.0.1:" +
                   self + " ws://localhost:" + self +
                   "; object-src 'none'; base-uri 'none'; form-action 'none'; "
                   "frame-ancestors 'none'");
  const bool head = request.method() == http::verb::head;
  response.content_length(body.size());
  if (!head) response.body() = std::move(body);
  return response;
}

void PanelSession::respond(Response response, bool keepAlive) {
  response.keep_alive(keepAlive);
  response_ = std::make_shared<Response>(std::move(response));
  // The head's deadline was for the head; a file takes its own time to a slow reader.
  stream_.expires_after(kIdleWait);
  http::async_write(stream_, *response_,
                    [self = shared_from_this(), keepAlive](beast::error_code error, std::size_t) {
                      self->response_.reset();
                      if (!error && keepAlive) return self->readRequest();
                      beast::error_code ignored;
                      self->stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both,
                                                      ignored);
                    });
}

void PanelSession::upgrade(Kind kind) {
  auto server = server_.lock();
  if (!server) return;
  kind_ = kind;
  limit_ = server->options().maxQueued * (kind == Kind::DevTools ? kDevToolsQueueFactor : 1);
  stream_.expires_never();
  socket_.emplace(std::move(stream_));
  socket_->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  socket_->read_message_max(server->options().maxMessage);
  socket_->text(true);
  // A frame (100 KB and more) in one message, not in pieces of the write buffer's size.
  socket_->auto_fragment(false);
  socket_->async_accept(parser_->release(), [self = shared_from_this()](beast::error_code error) {
    if (error) return self->closed();
    auto owner = self->server_.lock();
    if (!owner) return self->closed();
    if (self->kind_ == Kind::Panel) {
      owner->panelOpened(self);
    } else {
      std::weak_ptr<PanelSession> weak = self;
      self->devtools_ = owner->openDevTools(
          [weak](std::string message) {
            if (auto session = weak.lock()) session->sendEvent(std::move(message));
          },
          [weak](std::string reason) {
            if (auto session = weak.lock()) session->closeWhenSent(std::move(reason));
          });
      if (!self->devtools_) {
        self->socket_->async_close(websocket::close_code::try_again_later,
                                   [self](beast::error_code) { self->closed(); });
        return;
      }
    }
    self->readMessage();
  });
}

void PanelSession::readMessage() {
  socket_->async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
    if (error) return self->closed();
    std::string message = beast::buffers_to_string(self->buffer_.data());
    self->buffer_.consume(self->buffer_.size());
    auto server = self->server_.lock();
    if (!server) return self->closed();
    try {
      if (self->kind_ == Kind::Panel)
        server->fromPanel(self, std::move(message));
      else if (self->devtools_)
        self->devtools_->fromFrontEnd(message);
    } catch (const std::exception& e) {
      NSLog("panel: a message failed: %@", e.what());
    }
    self->readMessage();
  });
}

void PanelSession::sendEvent(std::string message) {
  {
    std::lock_guard lock(mutex_);
    if (closing_ || !socket_ || closeWhenSent_) return;
    if (queued_ + message.size() <= limit_) {
      queued_ += message.size();
      events_.push_back(std::move(message));
      greeted_ = true;
      return post();
    }
    // Too far behind: what it shows would be wrong from here on.
    closing_ = true;
    events_.clear();
    frame_.reset();
    boost::asio::post(socket_->get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      beast::get_lowest_layer(*self->socket_).socket().close(ignored);
    });
  }
  // Outside the lock: the log goes to the panels, this one among them.
  NSLog("panel: a connection fell too far behind and is closed");
}

void PanelSession::sendFrame(std::shared_ptr<const std::string> frame) {
  std::lock_guard lock(mutex_);
  if (closing_ || !socket_ || closeWhenSent_) return;
  frame_ = std::move(frame);
  // The screencast starts as the panel opens, and its first frame may come before the main loop
  // has greeted the panel: the newest frame is kept and follows the hello.
  if (greeted_) post();
}

void PanelSession::post() {
  if (posted_ || busy_) return;
  posted_ = true;
  boost::asio::post(socket_->get_executor(), [self = shared_from_this()] { self->writeNext(); });
}

void PanelSession::sendLastAndClose(std::string message) {
  std::lock_guard lock(mutex_);
  if (closing_ || !socket_ || closeWhenSent_) return;
  // Past the bound too: it is one small line, and nothing comes after it.
  queued_ += message.size();
  events_.push_back(std::move(message));
  frame_.reset();
  closeWhenSent_ = true;
  greeted_ = true;
  post();
}

void PanelSession::closeWhenSent(std::string reason) {
  // A close frame's reason has room for 123 bytes; cut at a character's start.
  constexpr std::size_t kMaxReason = 123;
  if (reason.size() > kMaxReason) {
    std::size_t cut = kMaxReason;
    while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
    reason.resize(cut);
  }
  std::lock_guard lock(mutex_);
  if (closing_ || !socket_ || closeWhenSent_) return;
  frame_.reset();
  closeReason_ = std::move(reason);
  closeWhenSent_ = true;
  greeted_ = true;
  post();
}

void PanelSession::writeNext() {
  bool closeNow = false;
  {
    std::lock_guard lock(mutex_);
    posted_ = false;
    if (busy_ || closing_) return;
    writingFrame_.reset();
    writing_.clear();
    if (!events_.empty()) {
      writing_ = std::move(events_.front());
      events_.pop_front();
      queued_ -= writing_.size();
    } else if (frame_ && greeted_ && !closeWhenSent_) {
      writingFrame_ = std::move(frame_);
    } else if (closeWhenSent_) {
      closing_ = closeNow = true;
    } else {
      return;
    }
    busy_ = true;
  }
  if (closeNow) {
    // The panel answers the close with its own, and the reading side ends the session then.
    websocket::close_reason why(websocket::close_code::going_away, closeReason_);
    socket_->async_close(why, [self = shared_from_this()](beast::error_code) { self->closed(); });
    return;
  }
  auto buffer = writingFrame_
                    ? boost::asio::const_buffer(writingFrame_->data(), writingFrame_->size())
                    : boost::asio::const_buffer(writing_.data(), writing_.size());
  socket_->async_write(buffer, [self = shared_from_this()](beast::error_code error, std::size_t) {
    {
      std::lock_guard lock(self->mutex_);
      self->busy_ = false;
    }
    if (error) return;  // the reading side sees the end and closes
    self->writeNext();
  });
}

void PanelSession::close() {
  std::lock_guard lock(mutex_);
  if (closing_) return;
  closing_ = true;
  auto executor = socket_ ? socket_->get_executor() : stream_.get_executor();
  boost::asio::post(executor, [self = shared_from_this()] {
    beast::error_code ignored;
    if (self->socket_)
      beast::get_lowest_layer(*self->socket_).socket().close(ignored);
    else
      self->stream_.socket().close(ignored);
  });
}

void PanelSession::closed() {
  if (ended_) return;
  ended_ = true;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    events_.clear();
    frame_.reset();
  }
  devtools_.reset();
  if (auto server = server_.lock()) server->socketClosed(shared_from_this(), kind_ == Kind::Panel);
}
