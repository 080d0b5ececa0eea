// What the panel's transport costs on loopback: the round trip of a small WebSocket message and
// the throughput of 100 KB ones (a screencast frame's size), through the embedded server the
// panel uses (Boost.Beast) and, where the machine has it, civetweb; as ratios against a raw TCP
// echo measured in the same run. The client is the same for every server.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchCommon.h"

#ifdef BENCH_WITH_CIVETWEB
#include <civetweb.h>
#endif

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// One sample per round trip; in 3000 the p99 in `summarise` still has 29 slower samples above it,
// so a single stall doesn't set it.
constexpr int kRoundTrips = 3000;
constexpr int kLargeMessages = 300;
const std::size_t kLarge = 100 * 1024;

struct Figures {
  double medianMicros = 0, p99Micros = 0, megabytesPerSecond = 0;
};

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Takes the samples by value because it sorts them in place. They must not be empty, as the picks
// index straight into the vector: 3000 samples give trips[1500] for the median and trips[2970] for
// p99.
Figures summarise(std::vector<double> trips, Clock::duration largeTime) {
  std::sort(trips.begin(), trips.end());
  Figures f;
  f.medianMicros = trips[trips.size() / 2];
  f.p99Micros = trips[trips.size() * 99 / 100];
  // The 2.0 counts each payload both ways, there and back. 300 messages of 102400 bytes make 61.44
  // decimal megabytes, so a run of 0.05 s gives about 1229 MB/s.
  f.megabytesPerSecond =
      2.0 * kLargeMessages * kLarge / 1e6 / std::chrono::duration<double>(largeTime).count();
  return f;
}

// Echo exchanges of one client: `exchange` sends a message and returns once it is back.
Figures measure(const std::function<void(const std::string&)>& exchange) {
  const std::string small(64, 's'), large(kLarge, 'l');
  for (int i = 0; i < 200; ++i) exchange(small);  // warm-up
  std::vector<double> trips;
  // Only one message is in flight at a time, so each sample is a whole round trip and not a share
  // of a pipelined batch.
  for (int i = 0; i < kRoundTrips; ++i) {
    auto start = Clock::now();
    exchange(small);
    trips.push_back(micros(Clock::now() - start));
  }
  auto start = Clock::now();
  for (int i = 0; i < kLargeMessages; ++i) exchange(large);
  // The elapsed time is taken while the arguments are evaluated, before `summarise` starts
  // sorting, so the sort isn't counted as transfer time.
  return summarise(std::move(trips), Clock::now() - start);
}

// TCP keeps no message boundaries, and a read may return only part of what was asked for, above
// all with the 100 KB bodies. Returns only once all n bytes are in; an end of stream (0) or an
// error throws.
void readAll(int fd, char* into, std::size_t n) {
  while (n) {
    ssize_t got = ::read(fd, into, n);
    if (got <= 0) throw std::runtime_error("tcp echo ended");
    into += got;
    n -= static_cast<std::size_t>(got);
  }
}

// The counterpart of `readAll`: a write may take only part of the bytes, so it goes on from where
// the last one stopped.
void writeAll(int fd, const char* from, std::size_t n) {
  while (n) {
    ssize_t put = ::write(fd, from, n);
    if (put <= 0) throw std::runtime_error("tcp echo ended");
    from += put;
    n -= static_cast<std::size_t>(put);
  }
}

// Turns off Nagle's algorithm, which may hold back a small write until earlier data is
// acknowledged. The raw echo sends length and body in two writes, so that wait would end up in the
// measured latency.
void noDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The baseline: length-prefixed messages echoed over a plain socket.
Figures rawTcp() {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  std::thread server([&] {
    tcp::socket s = acceptor.accept();
    int fd = s.native_handle();
    noDelay(fd);
    std::string buffer;
    try {
      while (true) {
        std::uint32_t n;
        readAll(fd, reinterpret_cast<char*>(&n), sizeof n);
        // Length and message in one write, as a WebSocket frame goes.
        buffer.resize(sizeof n + n);
        std::memcpy(buffer.data(), &n, sizeof n);
        readAll(fd, buffer.data() + sizeof n, n);
        writeAll(fd, buffer.data(), buffer.size());
      }
    } catch (const std::exception&) {
    }
  });
  tcp::socket client(io);
  client.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  int fd = client.native_handle();
  noDelay(fd);
  std::string back, out;
  auto figures = measure([&](const std::string& m) {
    std::uint32_t n = static_cast<std::uint32_t>(m.size());
    out.resize(sizeof n);
    std::memcpy(out.data(), &n, sizeof n);
    out += m;
    writeAll(fd, out.data(), out.size());
    readAll(fd, reinterpret_cast<char*>(&n), sizeof n);
    back.resize(n);
    readAll(fd, back.data(), n);
  });
  client.close();
  server.join();
  return figures;
}

Figures webSocketClient(unsigned short port) {
  boost::asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  noDelay(ws.next_layer().native_handle());
  ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
  ws.text(true);
  ws.auto_fragment(false);
  ws.write_buffer_bytes(1u << 16);
  beast::flat_buffer buffer;
  auto figures = measure([&](const std::string& m) {
    ws.write(boost::asio::buffer(m));
    ws.read(buffer);
    buffer.consume(buffer.size());
  });
  beast::error_code ignored;
  ws.close(websocket::close_code::normal, ignored);
  return figures;
}

Figures beastServer() {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  std::thread server([&] {
    websocket::stream<tcp::socket> ws(acceptor.accept());
    noDelay(ws.next_layer().native_handle());
    ws.read_message_max(1u << 20);
    ws.accept();
    ws.text(true);
    ws.auto_fragment(false);  // as the panel's server sends: a message a frame
    beast::flat_buffer buffer;
    beast::error_code error;
    while (true) {
      ws.read(buffer, error);
      if (error) break;
      ws.write(buffer.data(), error);
      if (error) break;
      buffer.consume(buffer.size());
    }
  });
  auto figures = webSocketClient(port);
  server.join();
  return figures;
}

#ifdef BENCH_WITH_CIVETWEB
int civetwebEcho(mg_connection* conn, int bits, char* data, std::size_t size, void*) {
  if ((bits & 0x0f) == MG_WEBSOCKET_OPCODE_TEXT)
    mg_websocket_write(conn, MG_WEBSOCKET_OPCODE_TEXT, data, size);
  return (bits & 0x0f) != MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE;
}

std::optional<Figures> civetwebServer() {
  if (!mg_check_feature(16)) return std::nullopt;  // built without WebSockets
  mg_init_library(0);
  const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "2",
                           "tcp_nodelay",     "1",           nullptr};
  mg_callbacks callbacks{};
  mg_context* context = mg_start(&callbacks, nullptr, options);
  if (!context) return std::nullopt;
  mg_set_websocket_handler(context, "/ws", nullptr, nullptr, civetwebEcho, nullptr, nullptr);
  mg_server_port ports[1]{};
  mg_get_server_ports(context, 1, ports);
  auto figures = webSocketClient(static_cast<unsigned short>(ports[0].port));
  mg_stop(context);
  mg_exit_library();
  return figures;
}
#endif

void print(const char* name, const Figures& f, const Figures& base) {
  std::printf(
      "  %-10s small round trip median %7.1f us (%.2fx TCP), p99 %7.1f us (%.2fx); "
      "100 KB %7.0f MB/s (%.2fx TCP)\n",
      name, f.medianMicros, f.medianMicros / base.medianMicros, f.p99Micros,
      f.p99Micros / base.p99Micros, f.megabytesPerSecond,
      f.megabytesPerSecond / base.megabytesPerSecond);
}

// The best of a few rounds, the servers taking turns: the machine's other load comes and goes.
Figures best(const Figures& a, const Figures& b) {
  return {std::min(a.medianMicros, b.medianMicros), std::min(a.p99Micros, b.p99Micros),
          std::max(a.megabytesPerSecond, b.megabytesPerSecond)};
}

}  // namespace

int main() {
  ns::LogSettings::setEchoToStandardError(false);
  constexpr int kRounds = 3;
  Figures tcpFigures = rawTcp(), beast = beastServer();
#ifdef BENCH_WITH_CIVETWEB
  std::optional<Figures> civetweb = civetwebServer();
#endif
  for (int round = 1; round < kRounds; ++round) {
    tcpFigures = best(tcpFigures, rawTcp());
    beast = best(beast, beastServer());
#ifdef BENCH_WITH_CIVETWEB
    if (civetweb) civetweb = best(*civetweb, *civetwebServer());
#endif
  }
  std::printf(
      "panel transport on loopback (best of %d rounds of %d round trips of 64 B and %d "
      "echoes of 100 KB):\n",
      kRounds, kRoundTrips, kLargeMessages);
  print("raw TCP", tcpFigures, tcpFigures);
  print("Beast", beast, tcpFigures);
#ifdef BENCH_WITH_CIVETWEB
  if (civetweb) print("civetweb", *civetweb, tcpFigures);
#endif
  const double latency = beast.medianMicros / tcpFigures.medianMicros;
  const double throughput = beast.megabytesPerSecond / tcpFigures.megabytesPerSecond;
  report("WebSocket round trip, Beast / raw TCP (median)", latency, "x", latency <= 3.0, "<= 3x");
  // The panel needs 60 frames of ~100 KB a second (6 MB/s); a tenth of loopback TCP's
  // throughput is room many times over.
  report("100 KB messages, Beast / raw TCP (throughput)", throughput, "x", throughput >= 0.1,
         ">= 0.1x");
  // A missed goal is a printed finding, not a failure of the run.
  return 0;
}
