#pragma once
// The UI process's side of the query (RequestHookProtocol): a Unix socket in a folder of this
// run's own (mode 0700), answered on a thread of its own, so that the page's process gets its
// answer while the UI's main thread is busy. A query must carry this run's secret; the page's
// process is the page's, so each query is bounded, parsed with care and answered "miss" when it
// is anything but well formed. `decide` runs on the server's thread, one query at a time.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/foundation/Result.h"

class CacheQueryServer {
  struct Token {};

 public:
  using Decide = std::function<bool(const std::string& url,
                                    const std::map<std::string, std::string>& headers)>;
  static Result<std::unique_ptr<CacheQueryServer>> start(Decide decide);
  CacheQueryServer(Token, Decide decide);
  ~CacheQueryServer();
  CacheQueryServer(const CacheQueryServer&) = delete;
  CacheQueryServer& operator=(const CacheQueryServer&) = delete;

  const std::string& socketPath() const { return path_; }
  const std::string& secret() const { return secret_; }
  std::uint64_t queries() const { return queries_; }

 private:
  std::string listen();
  void run() noexcept;
  // The answer to one message, "hit" or "miss".
  const char* answer(const char* bytes, std::size_t length);
  const char* decideQuery(std::string_view text);

  Decide decide_;
  std::filesystem::path folder_;
  std::string path_, secret_;
  int listener_ = -1;
  int wake_ = -1;  // an eventfd that ends the thread
  std::atomic<std::uint64_t> queries_{0};
  std::thread thread_;
};
