#pragma once
// The console's standard output, written by a thread of its own: a reader that stops reading (a
// full pipe nobody drains) stalls this thread only, never one that logs or answers a command.
// What waits for the reader is bounded for the lines that may be lost: a droppable line (a log
// line) that finds more than `maxBacklog` bytes waiting is dropped and counted, and once the
// writer has caught up it writes one line that says how many went. Other lines (replies, events)
// always wait their turn. Lines come out in the order write() took them.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

class OutputWriter {
 public:
  static constexpr std::size_t kDefaultBacklog = 4u << 20;
  // The line that tells how many lines were dropped, in the output's own form.
  using DroppedLine = std::function<std::string(std::uint64_t count)>;
  // Writes to `out` (not owned).
  OutputWriter(std::FILE* out, DroppedLine droppedLine, std::size_t maxBacklog = kDefaultBacklog);
  // Gives what waits a bounded time to be written (see kCloseWait); a writer still stalled then
  // is left to itself, so that a stalled reader cannot keep the host from ending.
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Any thread; takes a lock that is never held while calling out, and never waits for the
  // output. The line gets its newline here.
  void write(std::string line, bool droppable);
  // Waits until every line taken before the call is written, at most `timeout`; false if not.
  bool flush(std::chrono::milliseconds timeout);
  std::uint64_t droppedCount() const;

  static constexpr std::chrono::milliseconds kCloseWait{3000};

 private:
  struct State;
  std::shared_ptr<State> state_;
};
