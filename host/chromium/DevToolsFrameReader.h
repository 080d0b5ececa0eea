#pragma once
// Cuts the browser's byte stream into messages, each ended by a NUL byte. Every byte is looked at
// once, however the stream is split across reads, and a finished message is handed over by move.
// A message that grows past the bound is dropped as it arrives (its bytes are never kept beyond
// the bound) and reading goes on after its NUL, so one oversized message costs only itself.
#include <cstddef>
#include <functional>
#include <string>

class DevToolsFrameReader {
 public:
  // onFrame takes each whole message; onDropped gets the first bytes of a dropped one (enough to
  // tell whose reply it was).
  using FrameHandler = std::function<void(std::string&& frame)>;
  using DropHandler = std::function<void(const std::string& head)>;
  static constexpr std::size_t kHeadBytes = 64;

  DevToolsFrameReader(std::size_t maxFrameBytes, FrameHandler onFrame, DropHandler onDropped = {});

  // The next bytes of the stream, as they were read.
  void feed(const char* data, std::size_t size);
  // Bytes held of a message not yet ended (none while dropping one).
  std::size_t pendingBytes() const { return partial_.size(); }

 private:
  void drop();

  std::size_t maxFrameBytes_;
  FrameHandler onFrame_;
  DropHandler onDropped_;
  std::string partial_;    // the message being read, up to the bound
  bool skipping_ = false;  // inside a dropped message, up to its NUL
};
