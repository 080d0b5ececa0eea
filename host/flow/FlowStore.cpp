#include "host/flow/FlowStore.h"

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <deque>
#include <mutex>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// A lookup's request is a line and a few headers; a head past this is not one.
constexpr std::uint32_t kMaxHead = 8 * 1024;
// The head must arrive, and the answer leave, within this: a connection that sends nothing gives
// way instead of holding one of the few places.
constexpr std::chrono::seconds kWait{5};

}  // namespace

// What the connections share with the store: the record listed and the lookups answered.
struct FlowStore::Listing {
  std::mutex mutex;
  nlohmann::json record;  // under mutex; null: the store lists nothing
  std::atomic<std::size_t> lookups{0};

  std::string body() {
    nlohmann::json listed;
    {
      std::lock_guard lock(mutex);
      listed = record;
    }
    return FlowStore::answer(listed);
  }
};

class FlowStore::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<Listing> listing)
      : stream_(std::move(socket)), listing_(std::move(listing)) {
    parser_.header_limit(kMaxHead);
  }

  void start() {
    stream_.expires_after(kWait);
    http::async_read(stream_, buffer_, parser_,
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       self->onRequest(error);
                     });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

 private:
  void onRequest(const beast::error_code& error) {
    // A head too large, too slow, malformed or with a body: no lookup, so no answer.
    if (error) return close();
    const auto& request = parser_.get();
    const auto target = request.target();
    const auto path = target.substr(0, target.find('?'));
    response_.version(11);
    response_.keep_alive(false);
    if (path != "/lookup") {
      response_.result(http::status::not_found);
    } else if (request.method() != http::verb::get) {
      response_.result(http::status::method_not_allowed);
      response_.set(http::field::allow, "GET");
    } else {
      response_.result(http::status::ok);
      response_.set(http::field::content_type, "application/json; charset=utf-8");
      response_.body() = listing_->body();
      ++listing_->lookups;
    }
    response_.prepare_payload();
    stream_.expires_after(kWait);
    http::async_write(
        stream_, response_,
        [self = shared_from_this()](beast::error_code, std::size_t) { self->close(); });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kMaxHead};
  http::request_parser<http::empty_body> parser_;
  http::response<http::string_body> response_;
  std::shared_ptr<Listing> listing_;
};

struct FlowStore::Loop {
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  std::shared_ptr<Listing> listing = std::make_shared<Listing>();
  std::deque<std::weak_ptr<Connection>> open;  // the server's thread only

  void accept() {
    acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
      if (error == net::error::operation_aborted) return;
      if (!error) {
        std::erase_if(open, [](const auto& c) { return c.expired(); });
        if (open.size() >= kMaxConnections) {
          if (auto oldest = open.front().lock()) oldest->close();
          open.pop_front();
        }
        auto connection = std::make_shared<Connection>(std::move(socket), listing);
        open.push_back(connection);
        connection->start();
      }
      accept();
    });
  }
};

Result<std::unique_ptr<FlowStore>> FlowStore::start() {
  using R = Result<std::unique_ptr<FlowStore>>;
  std::unique_ptr<FlowStore> store(new FlowStore());
  store->loop_ = std::make_unique<Loop>();
  try {
    auto& acceptor = store->loop_->acceptor;
    // Loopback only: the store is the flow's device's, nobody else's.
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);
    acceptor.listen(net::socket_base::max_listen_connections);
    store->port_ = acceptor.local_endpoint().port();
  } catch (const std::exception& e) {
    return R::failure(std::string("the flow's store cannot listen: ") + e.what());
  }
  store->loop_->accept();
  store->thread_ = std::thread([loop = store->loop_.get()] {
    // A handler that throws must not end the store's thread, nor the run with it.
    while (true) {
      try {
        loop->io.run();
        return;
      } catch (const std::exception&) {
      }
    }
  });
  return R::success(std::move(store));
}

FlowStore::~FlowStore() {
  if (!loop_) return;
  loop_->io.stop();
  if (thread_.joinable()) thread_.join();
  beast::error_code ignored;
  loop_->acceptor.close(ignored);
}

std::string FlowStore::lookupURL() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/lookup";
}

void FlowStore::list(nlohmann::json record) {
  std::lock_guard lock(loop_->listing->mutex);
  loop_->listing->record = std::move(record);
}

std::size_t FlowStore::lookups() const {
  return loop_->listing->lookups.load();
}

std::string FlowStore::answer(const nlohmann::json& record) {
  nlohmann::json results = nlohmann::json::array();
  if (record.is_object()) results.push_back(record);
  nlohmann::json answer{{"resultCount", results.size()}, {"results", std::move(results)}};
  // The record's texts were checked as UTF-8 when the flow was read; replace() only keeps a
  // mistake there from throwing on the server's thread.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
