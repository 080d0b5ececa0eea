#include "platform/foundation/NSLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>

namespace {

struct LogState {
  std::mutex mutex;
  bool echo = true;
  std::string process = "corvel";
  std::vector<ns::LogCapture*> captures;
  std::map<int, ns::LogSink> sinks;
  int nextToken = 1;
};

LogState& state() {
  static LogState s;
  return s;
}

std::string prefix() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char out[96];
  std::snprintf(out, sizeof out, "%s.%03lld", stamp, static_cast<long long>(millis));
  return out;
}

}  // namespace

void NSLogText(std::string_view text) {
  auto& s = state();
  std::string body(text);
  std::vector<ns::LogSink> sinks;
  std::string line;
  {
    std::lock_guard lock(s.mutex);
    line = prefix() + " " + s.process + "[" + std::to_string(getpid()) + ":" +
           std::to_string(static_cast<long>(syscall(SYS_gettid))) + "] " + body;
    if (s.echo) {
      std::fprintf(stderr, "%s\n", line.c_str());
      std::fflush(stderr);
    }
    for (auto* capture : s.captures) capture->append(body);
    for (auto& [token, sink] : s.sinks) sinks.push_back(sink);
  }
  // Sinks run outside the lock: a sink may log or take locks of its own.
  for (auto& sink : sinks) sink(line, body);
}

namespace ns {

void LogSettings::setEchoToStandardError(bool echo) {
  std::lock_guard lock(state().mutex);
  state().echo = echo;
}

void LogSettings::setProcessName(std::string name) {
  std::lock_guard lock(state().mutex);
  state().process = std::move(name);
}

LogCapture::LogCapture() {
  std::lock_guard lock(state().mutex);
  state().captures.push_back(this);
}

LogCapture::~LogCapture() {
  std::lock_guard lock(state().mutex);
  auto& c = state().captures;
  c.erase(std::remove(c.begin(), c.end(), this), c.end());
}

void LogCapture::append(std::string_view text) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(text);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool LogCapture::contains(std::string_view text) const { return count(text) > 0; }

std::size_t LogCapture::count(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), text));
}

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

int addLogSink(LogSink sink) {
  std::lock_guard lock(state().mutex);
  int token = state().nextToken++;
  state().sinks.emplace(token, std::move(sink));
  return token;
}

void removeLogSink(int token) {
  std::lock_guard lock(state().mutex);
  state().sinks.erase(token);
}

}  // namespace ns
