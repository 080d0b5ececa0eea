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
  // What reached it, read at last, for a failure's message: each message's event and size, or
  // its error (a reply that did not come in time is small).
  std::string received() {
    std::string out;
    beast::error_code error;
    ws.next_layer().non_blocking(true, error);
    for (int i = 0; i < 200; ++i) {
      beast::flat_buffer buffer;
      ws.read(buffer, error);
      if (error) break;
      const std::string text = beast::buffers_to_string(buffer.data());
      auto message = json::parse(text, nullptr, false);
      out += message.value("event", "?") + " " + std::to_string(text.size()) + " " +
             message.value("error", "") + "\n";
    }
    return out + "(then: " + error.message() + ")";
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
  // Replies of 3 MB each to the panel that does not read, until past its 8 MiB backlog. They
  // go one at a time: the page counts the evaluations, and the console's look at the count is
  // answered after the reply on the browser's one connection. So each evaluation has the page to
  // itself, within its bound even on a loaded machine; sent all at once, the last ones would wait
  // behind the others past the bound and be answered as timed out, in a few bytes.
  const std::string closedLine = "panel: a connection fell too far behind and is closed";
  const auto closed = [&] { return logged(h, closedLine) > 0; };
  const std::string reply = "(window.replies = (window.replies || 0) + 1, 'x'.repeat(3000000))";
  constexpr int kMaxReplies = 10;
  for (int sent = 1; sent <= kMaxReplies && !closed(); ++sent) {
    ASSERT_TRUE(unread.send({{"cmd", "eval"}, {"script", reply}}));
    ASSERT_TRUE(waitForPage(h, "window.replies >= " + std::to_string(sent)));
    // Two replies are 6 MB: within the backlog, the panel stays.
    if (sent <= 2) {
      EXPECT_FALSE(closed()) << "closed after " << sent << " replies";
    }
  }
  EXPECT_TRUE(h.waitForLog(closedLine)) << h.standardError() << "\nthe panel got:\n"
                                        << unread.received();

  auto state = h.command({{"cmd", "state"}});
  ASSERT_TRUE(state) << "the console no longer answers";
  EXPECT_TRUE(state->value("ok", false));
  h.send({{"cmd", "quit"}});
  EXPECT_EQ(h.waitForExit(kLoadedMachineWait), 0);
}

}  // namespace
}  // namespace host_e2e
