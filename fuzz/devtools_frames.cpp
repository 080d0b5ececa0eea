// The DevTools frame reader on any byte stream, read in pieces of any size and under a small
// bound: it hands over exactly the stream's NUL-ended messages within the bound, in order, drops
// each longer one (telling its first bytes) and holds only the start of the next message.
#include <string_view>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "host/chromium/DevToolsFrameReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietLog();
  if (size < 2) return 0;
  // The first byte picks the size of the reads, the second the bound on a message.
  const std::size_t step = 1 + data[0] % 64;
  const std::size_t bound = 1 + data[1] % 200;
  const std::string_view stream = fuzz::bytes(data + 2, size - 2);

  std::vector<std::string> frames, drops;
  DevToolsFrameReader reader(
      bound, [&](std::string&& frame) { frames.push_back(std::move(frame)); },
      [&](const std::string& head) { drops.push_back(head); });
  for (std::size_t at = 0; at < stream.size(); at += step) {
    auto piece = stream.substr(at, step);
    reader.feed(piece.data(), piece.size());
    fuzz::require(reader.pendingBytes() <= bound, "more than the bound is held");
  }

  // What the stream holds, message by message.
  std::size_t frame = 0, drop = 0;
  auto messages = fuzz::pieces(stream, '\0');
  for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
    auto message = messages[i];
    if (message.size() <= bound) {
      fuzz::require(frame < frames.size() && frames[frame] == message,
                    "a message is lost or changed");
      ++frame;
    } else {
      fuzz::require(drop < drops.size(), "an oversized message is not told");
      const auto& head = drops[drop++];
      fuzz::require(!head.empty() && head.size() <= DevToolsFrameReader::kHeadBytes &&
                        message.starts_with(head),
                    "a dropped message's head is not its first bytes");
    }
  }
  // A message still arriving is dropped as soon as it passes the bound.
  const auto rest = messages.back().size();
  if (rest > bound) {
    fuzz::require(drop < drops.size() && messages.back().starts_with(drops[drop]),
                  "an oversized message still arriving is not told");
    ++drop;
  }
  fuzz::require(frame == frames.size() && drop == drops.size(), "a message is made up");
  fuzz::require(reader.pendingBytes() == (rest <= bound ? rest : 0),
                "the start of the next message is not what is held");
  return 0;
}
