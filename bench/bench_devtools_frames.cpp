// The DevTools frame reader: the same stream cut into 4 KiB reads, as a pipe delivers it, against
// the whole stream in one read. The reader looks at each byte once, so the ratio stays near 1 for
// many small messages and for one large one alike (a reader that searched its whole buffer again
// after every read would grow with the square of a large message's size). Goal: <= 2x.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "bench/BenchCommon.h"
#include "host/chromium/DevToolsFrameReader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds to read the stream in pieces of `piece` bytes (best of three), checking what came out.
double readTime(const std::string& stream, std::size_t piece, std::size_t expectFrames) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    std::size_t frames = 0, bytes = 0;
    DevToolsFrameReader reader(96u << 20, [&](std::string&& frame) {
      ++frames;
      bytes += frame.size();
    });
    auto start = Clock::now();
    for (std::size_t at = 0; at < stream.size(); at += piece)
      reader.feed(stream.data() + at, std::min(piece, stream.size() - at));
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    if (frames != expectFrames || bytes + frames != stream.size()) {
      std::fprintf(stderr, "reader lost messages: %zu of %zu\n", frames, expectFrames);
      return -1;
    }
  }
  return best;
}

// Whether the figure could be measured (a missed goal is printed, not a failure).
bool compare(const char* what, const std::string& stream, std::size_t frames) {
  double whole = readTime(stream, stream.size(), frames);
  double pieces = readTime(stream, 4096, frames);
  if (whole <= 0 || pieces <= 0) return false;
  std::printf("%-58s %9.2f ms in 4 KiB reads, %9.2f ms in one\n", what, pieces * 1e3, whole * 1e3);
  double ratio = pieces / whole;
  report(what, ratio, "x", ratio <= 2.0, "<= 2x");
  return true;
}

}  // namespace

int main() {
  // Many small messages, as a page's events and replies come.
  std::string events;
  const std::string event =
      R"({"method":"Network.dataReceived","params":{"requestId":"1000.42","timestamp":12345.678,)"
      R"("dataLength":4096,"encodedDataLength":4096},"sessionId":"0123456789ABCDEF0123456789ABCDEF"})";
  const std::size_t count = 200000;
  for (std::size_t i = 0; i < count; ++i) (events += event) += '\0';
  // One large message, as a screenshot's reply comes.
  std::string screenshot = R"({"id":7,"result":{"data":")" + std::string(48u << 20, 'Q') + R"("}})";
  screenshot += '\0';

  bool ok = compare("small messages (200,000 of 200 B)", events, count);
  ok = compare("one message of 48 MiB", screenshot, 1) && ok;
  return ok ? 0 : 1;
}
