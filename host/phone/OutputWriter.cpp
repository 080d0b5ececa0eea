#include "host/phone/OutputWriter.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

struct OutputWriter::State {
  std::FILE* out = nullptr;
  DroppedLine droppedLine;
  std::size_t maxBacklog = 0;

  mutable std::mutex mutex;  // guards what follows; a leaf: nothing is called while it is held
  std::condition_variable wake, written;
  std::deque<std::string> lines;
  std::size_t backlog = 0;                // bytes in `lines`
  std::uint64_t taken = 0, done = 0;      // lines taken by write() and lines written
  std::uint64_t dropped = 0, unsaid = 0;  // dropped in all, and not told yet
  bool stopping = false, finished = false;

  void run() {
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return stopping || !lines.empty() || unsaid; });
      if (lines.empty() && !unsaid) {  // stopping, and all is written
        finished = true;
        written.notify_all();
        return;
      }
      std::deque<std::string> batch;
      batch.swap(lines);
      backlog = 0;
      // Told once the output has caught up, in place of the lines that went.
      const std::uint64_t count = batch.empty() ? std::exchange(unsaid, 0) : 0;
      lock.unlock();
      std::string notice;
      if (count && droppedLine) {
        try {
          notice = droppedLine(count) + "\n";
        } catch (const std::exception&) {
          notice.clear();
        }
      }
      for (const auto& line : batch) std::fwrite(line.data(), 1, line.size(), out);
      if (!notice.empty()) std::fwrite(notice.data(), 1, notice.size(), out);
      std::fflush(out);
      const std::uint64_t n = batch.size();
      batch.clear();
      lock.lock();
      done += n;
      written.notify_all();
    }
  }
};

OutputWriter::OutputWriter(std::FILE* out, DroppedLine droppedLine, std::size_t maxBacklog)
    : state_(std::make_shared<State>()) {
  state_->out = out;
  state_->droppedLine = std::move(droppedLine);
  state_->maxBacklog = maxBacklog;
  // The thread holds the state: left to itself on a stalled output, it never reaches freed memory.
  std::thread([state = state_] { state->run(); }).detach();
}

OutputWriter::~OutputWriter() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
  // Once it has finished, the writer no longer touches the output, which its owner may close.
  state_->written.wait_for(lock, kCloseWait, [&] { return state_->finished; });
}

void OutputWriter::write(std::string line, bool droppable) {
  line.push_back('\n');
  {
    std::lock_guard lock(state_->mutex);
    if (droppable && state_->backlog + line.size() > state_->maxBacklog) {
      ++state_->dropped;
      ++state_->unsaid;
      return;
    }
    state_->backlog += line.size();
    state_->lines.push_back(std::move(line));
    ++state_->taken;
  }
  state_->wake.notify_one();
}

bool OutputWriter::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  const std::uint64_t target = state_->taken;
  return state_->written.wait_for(lock, timeout, [&] { return state_->done >= target; });
}

std::uint64_t OutputWriter::droppedCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}
