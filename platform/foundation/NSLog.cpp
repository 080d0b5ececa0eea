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

// Log lines are written on hot paths (the URL cache logs on every image request), so the parts
// that cost a system call or a time-zone lookup are worked out once: the process id once, the
// thread id once a thread, and the date once a second a thread.
std::string timestamp() {
  using namespace std::chrono;
  thread_local std::time_t cachedSecond = -1;
  thread_local char cachedStamp[32];
  auto now = system_clock::now();
  std::time_t seconds = system_clock::to_time_t(now);
  if (seconds != cachedSecond) {
    std::tm local{};
    localtime_r(&seconds, &local);
    std::strftime(cachedStamp, sizeof cachedStamp, "%Y-%m-%d %H:%M:%S", &local);
    cachedSecond = seconds;
  }
  auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  char out[48];
  std::snprintf(out, sizeof out, "%s.%03lld", cachedStamp, static_cast<long long>(millis));
  return out;
}

const std::string& processAndThread(const std::string& process) {
  static const std::string pid = std::to_string(getpid());
  thread_local std::string cachedProcess;
  thread_local std::string cached;
  if (cached.empty() || cachedProcess != process) {
    cachedProcess = process;
    cached = " " + process + "[" + pid + ":" +
             std::to_string(static_cast<long>(syscall(SYS_gettid))) + "] ";
  }
  return cached;
}

}  // namespace

void NSLogText(std::string_view text) {
  auto& s = state();
  std::string body(text);
  std::vector<ns::LogSink> sinks;
  std::string line = timestamp();
  {
    std::lock_guard lock(s.mutex);
    line += processAndThread(s.process);
    line += body;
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

bool LogCapture::contains(std::string_view text) const {
  return count(text) > 0;
}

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
