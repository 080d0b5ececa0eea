#pragma once
// Refusals of what arrives from outside, logged without letting a flood of them flood the log: a
// kind of refusal is logged at most `perMinute` times in a minute from its first; the rest are
// counted, and the first one logged after that minute says how many went unlogged in it. Any
// thread: the count is kept under a lock, the line is written after it is released.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class RefusalLog {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::size_t kPerWindow = 10;

  static constexpr std::chrono::minutes kWindow{1};

  explicit RefusalLog(
      std::size_t perMinute = kPerWindow,
      Clock clock = [] { return std::chrono::steady_clock::now(); });

  // Logs `line` unless this kind has had its lines in the current window.
  void refused(const std::string& kind, const std::string& line);

 private:
  struct Kind {
    std::chrono::steady_clock::time_point windowStart;
    std::size_t logged = 0;
    std::size_t unlogged = 0;
  };
  const std::size_t perWindow_;
  const Clock clock_;
  std::mutex mutex_;
  std::map<std::string, Kind> kinds_;  // a few fixed kinds, named by the code
};
