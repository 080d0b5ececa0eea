#include "platform/foundation/LineRead.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace ns {

std::optional<std::string> readLineWithin(int fd, std::chrono::steady_clock::time_point deadline,
                                          std::size_t maxLength) {
  std::string line;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    if (line.size() >= maxLength) return std::nullopt;
    line.push_back(c);
  }
}

}  // namespace ns
