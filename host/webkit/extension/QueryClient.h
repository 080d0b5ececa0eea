#pragma once
// The page's process asking the UI process whether it answers a request (RequestHookProtocol):
// one blocking round trip on the web process's main thread, bounded by a deadline; anything but a
// clear "hit" (no connection, a late or odd answer) is a miss, so the request goes to the network.
#include <string>

class QueryClient {
 public:
  QueryClient(std::string socketPath, std::string secret);
  ~QueryClient();
  QueryClient(const QueryClient&) = delete;
  QueryClient& operator=(const QueryClient&) = delete;

  // `headers` is "Name: value\n" lines.
  bool asks(const std::string& url, const std::string& headers);

 private:
  bool connect();
  void disconnect();

  std::string path_, secret_;
  int fd_ = -1;
};
