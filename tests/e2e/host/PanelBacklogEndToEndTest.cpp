// A panel that stops reading while the page answers it at length: once past its backlog it is
// closed, and the host goes on (the console answers, quit ends it).
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "HostFixture.h"

namespace host_e2e {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

// A panel's WebSocket that sends commands and never reads. Its receive buffer is kept small, so
// that what it is sent piles up on the host's side.
struct UnreadPanel {
  boost::asio::io_context io;
  websocket::stream<tcp::socket> ws{io};

  bool open(unsigned short port, const std::string& path) {
    beast::error_code error;
    auto& socket = ws.next_layer();
    socket.open(tcp::v4(), error);
    socket.set_option(boost::asio::socket_base::receive_buffer_size(4096), error);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
    if (error) return false;
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    ws.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& r) { r.set(beast::http::field::origin, origin); }));
    ws.handshake("127.0.0.1:" + std::to_string(port), path + "ws", error);
    ws.text(true);
    return !error;
  }
  bool send(const json& command) {
    beast::error_code error;
    ws.write(boost::asio::buffer(command.dump()), error);
    return !error;
  }
};

TEST_F(HostEndToEnd, APanelThatStopsReadingIsClosedPastItsBacklogAndTheHostGoesOn) {
  auto& h = start({"--panel"});
  auto panel = h.waitFor([](const json& j) { return j.value("event", "") == "panel"; });
  ASSERT_TRUE(panel) << h.standardError();
  ASSERT_TRUE(waitForPage(h, "events.indexOf('deviceready') >= 0")) << h.standardError();
  // http://127.0.0.1:PORT/TOKEN/
  const std::string url = panel->value("url", "");
  const auto colon = url.rfind(':'), slash = url.find('/', colon);
  const auto port = static_cast<unsigned short>(std::stoi(url.substr(colon + 1, slash - colon)));

  UnreadPanel unread;
  ASSERT_TRUE(unread.open(port, url.substr(slash)));
  // Replies of 3 MB each to the panel that does not read: well past its 8 MiB backlog.
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(
        unread.send({{"cmd", "eval"}, {"script", "'x'.repeat(3000000) + " + std::to_string(i)}}));
  EXPECT_TRUE(h.waitForLog("panel: a connection fell too far behind and is closed",
                           std::chrono::seconds(60)))
      << h.standardError();

  auto state = h.command({{"cmd", "state"}});
  ASSERT_TRUE(state) << "the console no longer answers";
  EXPECT_TRUE(state->value("ok", false));
  h.send({{"cmd", "quit"}});
  EXPECT_EQ(h.waitForExit(std::chrono::seconds(20)), 0);
}

}  // namespace
}  // namespace host_e2e
