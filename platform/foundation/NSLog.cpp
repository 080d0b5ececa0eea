#include "platform/foundation/NSLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

// Lines are written from hot paths (the URL cache logs on every image request, from several
// loading threads), so writing one takes no lock unless a capture or a sink is attached: the
// settings are read atomically, and each line reaches standard error in a single write.
struct LogState {
  std::mutex mutex;  // guards what follows the atomics, and every change
  std::atomic<bool> echo{true};
  std::atomic<int> captureCount{0};
  std::atomic<int> sinkCount{0};
  std::atomic<std::uint64_t> processGeneration{0};
  std::string process = "corvel";
  std::vector<ns::LogCapture*> captures;
  // Replaced whole on each change, so that a line takes the current set with one reference.
  using Sinks = std::vector<std::pair<int, ns::LogSink>>;
  std::shared_ptr<const Sinks> sinks = std::make_shared<Sinks>();
  int nextToken = 1;
  // Only for lines too long for one atomic write to a pipe.
  std::mutex longLines;
};

LogState& state() {
  static LogState s;
  return s;
}

// The parts of a line that cost a system call or a time-zone lookup are worked out once: the
// process id once, the thread id once a thread, and the date once a second a thread.
struct Stamp {
  char text[48];
};
Stamp timestamp() {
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
  Stamp out;
  std::snprintf(out.text, sizeof out.text, "%s.%03lld", cachedStamp,
                static_cast<long long>(millis));
  return out;
}

// " <process>[<pid>:<tid>] ", rebuilt by a thread only after the process name changed.
const std::string& processAndThread(LogState& s) {
  static const std::string pid = std::to_string(getpid());
  thread_local std::uint64_t cachedGeneration = ~std::uint64_t{0};
  thread_local std::string cached;
  const std::uint64_t generation = s.processGeneration.load(std::memory_order_acquire);
  if (generation != cachedGeneration) {
    std::string process;
    {
      std::lock_guard lock(s.mutex);
      process = s.process;
    }
    cached = " " + process + "[" + pid + ":" +
             std::to_string(static_cast<long>(syscall(SYS_gettid))) + "] ";
    cachedGeneration = generation;
  }
  return cached;
}

void writeWhole(const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to log to: the line is dropped
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void NSLogText(std::string_view text) {
  auto& s = state();
  const bool echo = s.echo.load(std::memory_order_relaxed);
  std::shared_ptr<const LogState::Sinks> sinks;
  if (s.sinkCount.load(std::memory_order_acquire) > 0) {
    std::lock_guard lock(s.mutex);
    sinks = s.sinks;
  }
  const bool withSinks = sinks && !sinks->empty();
  std::string line;
  if (echo || withSinks) {
    const Stamp stamp = timestamp();
    const std::string& who = processAndThread(s);
    line.reserve(sizeof stamp.text + who.size() + text.size() + 1);
    line.append(stamp.text).append(who).append(text);
  }
  if (echo) {
    line.push_back('\n');
    if (line.size() <= PIPE_BUF) {
      writeWhole(line);
    } else {
      std::lock_guard lock(s.longLines);
      writeWhole(line);
    }
    line.pop_back();
  }
  if (s.captureCount.load(std::memory_order_acquire) > 0) {
    std::lock_guard lock(s.mutex);
    for (auto* capture : s.captures) capture->append(text);
  }
  if (!withSinks) return;
  // Sinks run outside the lock: a sink may log or take locks of its own.
  const std::string body(text);
  for (const auto& [token, sink] : *sinks) sink(line, body);
}

namespace ns {

void LogSettings::setEchoToStandardError(bool echo) {
  state().echo.store(echo);
}

void LogSettings::setProcessName(std::string name) {
  std::lock_guard lock(state().mutex);
  state().process = std::move(name);
  state().processGeneration.fetch_add(1, std::memory_order_release);
}

LogCapture::LogCapture() {
  std::lock_guard lock(state().mutex);
  state().captures.push_back(this);
  state().captureCount.store(static_cast<int>(state().captures.size()));
}

LogCapture::~LogCapture() {
  std::lock_guard lock(state().mutex);
  auto& c = state().captures;
  c.erase(std::remove(c.begin(), c.end(), this), c.end());
  state().captureCount.store(static_cast<int>(c.size()));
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
  auto sinks = std::make_shared<LogState::Sinks>(*state().sinks);
  sinks->emplace_back(token, std::move(sink));
  state().sinkCount.store(static_cast<int>(sinks->size()));
  state().sinks = std::move(sinks);
  return token;
}

void removeLogSink(int token) {
  std::lock_guard lock(state().mutex);
  auto sinks = std::make_shared<LogState::Sinks>(*state().sinks);
  std::erase_if(*sinks, [token](const auto& entry) { return entry.first == token; });
  state().sinkCount.store(static_cast<int>(sinks->size()));
  state().sinks = std::move(sinks);
}

}  // namespace ns
