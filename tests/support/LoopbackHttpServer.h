#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: it listens on an ephemeral port from its
// constructor until its destructor, serving each connection on a thread of its own (keep-alive
// honoured). Configure routes before or while requests arrive; each is matched by the request's
// path without its query. A path without a route answers 404 "not found".
//
//   LoopbackHttpServer server;
//   server.route("/a.png", {.status = 200, .headers = {{"Content-Type", "image/png"}},
//                           .body = pngBytes});
//   server.route("/slow", {.delay = std::chrono::milliseconds(500)});
//   server.route("/gone", {.reset = true});                    // connection reset, no answer
//   server.route("/huge", {.generatedBodyBytes = 10 << 20});  // 10 MB of 'x', with a length
//   server.route("/endless", {.endless = true});              // streams until the client stops
//   server.route("/stuck", {.body = "{...}", .stallAfterBodyBytes = 4});  // stalls mid-body
//   server.route("/cut", {.body = bytes, .resetAfterBodyBytes = 100});   // reset mid-body
//   server.route("/liar", {.body = "x", .declaredLength = "2147483648"}); // a length it never
//   sends auto url = server.url("/a.png");                           //
//   "http://127.0.0.1:<port>/a.png" server.requestCount("/a.png");
//   server.lastRequest("/a.png")->headers["cookie"];
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class LoopbackHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;                          // as sent: path and query
    std::string path;                            // without the query
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
  };

  struct Route {
    int status = 200;
    // Sent as given, in order (several Set-Cookie lines are fine). Content-Length is added.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Waits this long before answering (cut short when the server stops).
    std::chrono::milliseconds delay{0};
    // Resets the connection instead of answering.
    bool reset = false;
    // When non-zero, the body is this many 'x' bytes (in place of body), with its length.
    std::size_t generatedBodyBytes = 0;
    // Streams 'x' bytes without a length until the client hangs up or the server stops.
    bool endless = false;
    // When set, sends the head (with the body's full length) and this many bytes of the body,
    // then sends nothing more until the server stops.
    std::optional<std::size_t> stallAfterBodyBytes;
    // When set, sends the head (with the body's full length) and this many bytes of the body,
    // then resets the connection.
    std::optional<std::size_t> resetAfterBodyBytes;
    // When set, sent as the Content-Length in place of the body's true length (the body itself
    // is sent as it is, and the connection then closed).
    std::optional<std::string> declaredLength;
    // When set, builds the answer from the request (other fields then come from its result).
    std::function<Route(const Request&)> handler;
  };

  LoopbackHttpServer();
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  void route(const std::string& path, Route route);
  int port() const { return port_; }
  std::string baseURL() const;                             // "http://127.0.0.1:<port>"
  std::string url(const std::string& pathAndQuery) const;  // baseURL() + pathAndQuery

  std::size_t requestCount(const std::string& path) const;
  // The most requests of the path that were being answered at one time.
  std::size_t peakConcurrentRequests(const std::string& path) const;
  std::size_t totalRequestCount() const;
  std::optional<Request> lastRequest(const std::string& path) const;
  // Waits (real time) until the path has had at least count requests; false on timeout.
  bool waitForRequests(const std::string& path, std::size_t count,
                       std::chrono::milliseconds timeout) const;

 private:
  void acceptLoop();
  void serve(int fd);
  bool answer(int fd, const Request& request);
  bool sleepUnlessStopped(std::chrono::milliseconds delay);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Route> routes_;
  std::map<std::string, std::size_t> counts_;
  std::map<std::string, std::size_t> answering_, peakAnswering_;
  std::map<std::string, Request> last_;
  std::size_t total_ = 0;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};
