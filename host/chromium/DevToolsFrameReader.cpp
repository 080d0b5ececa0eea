#include "host/chromium/DevToolsFrameReader.h"

#include <cstring>
#include <utility>

DevToolsFrameReader::DevToolsFrameReader(std::size_t maxFrameBytes, FrameHandler onFrame,
                                         DropHandler onDropped)
    : maxFrameBytes_(maxFrameBytes),
      onFrame_(std::move(onFrame)),
      onDropped_(std::move(onDropped)) {}

void DevToolsFrameReader::feed(const char* data, std::size_t size) {
  const char* end = data + size;
  while (data < end) {
    const auto* nul = static_cast<const char*>(std::memchr(data, '\0', end - data));
    const char* stop = nul ? nul : end;
    if (!skipping_) {
      const std::size_t piece = static_cast<std::size_t>(stop - data);
      if (partial_.size() + piece > maxFrameBytes_) {
        // Keep the message's head for the drop notice, then nothing more of it.
        partial_.append(data, std::min(piece, kHeadBytes - std::min(kHeadBytes, partial_.size())));
        drop();
      } else {
        partial_.append(data, piece);
      }
    }
    if (!nul) return;
    data = nul + 1;
    if (skipping_) {
      skipping_ = false;
      continue;
    }
    std::string frame = std::exchange(partial_, std::string());
    onFrame_(std::move(frame));
  }
}

void DevToolsFrameReader::drop() {
  std::string head = partial_.substr(0, kHeadBytes);
  partial_ = std::string();
  skipping_ = true;
  if (onDropped_) onDropped_(head);
}
