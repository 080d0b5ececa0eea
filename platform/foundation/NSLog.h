#pragma once
// The system log: one line a message, "YYYY-MM-DD HH:MM:SS.mmm <process>[<pid>:<tid>] <text>",
// to standard error and to any sinks that are attached (tests read the texts through one).
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/NSString.h"

void NSLogText(std::string_view text);

// NSLog("toSlow:%@", url): the texts use "%@" placeholders, filled with the arguments.
template <class... Args>
void NSLog(std::string_view fmt, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    NSLogText(fmt);
  } else {
    NSLogText(ns::format(fmt, args...));
  }
}

namespace ns {

struct LogSettings {
  // Whether lines go to standard error; the host's JSON console and quiet tests turn it off.
  static void setEchoToStandardError(bool echo);
  static void setProcessName(std::string name);
};

// Collects the texts logged while it lives (only the text, without the line's prefix).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  bool contains(std::string_view text) const;
  std::size_t count(std::string_view text) const;
  void clear();

 private:
  friend void ::NSLogText(std::string_view);
  void append(std::string_view text);
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A sink that receives every whole line as written (the host's console forwards them).
using LogSink = std::function<void(const std::string& line, const std::string& text)>;
int addLogSink(LogSink sink);
void removeLogSink(int token);

}  // namespace ns
