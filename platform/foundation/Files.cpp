#include "platform/foundation/Files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace ns {

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// The writer's process id of a name "<name>.tmp-<pid>-<n>"; none for any other name.
std::optional<pid_t> writerOfTemporary(std::string_view name) {
  // The last mark counts: "a.tmp-1-2.tmp-34-5" belongs to process 34. A mark at position 0 has no
  // file name before it and is not ours.
  const std::size_t at = name.rfind(kTemporaryMark);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  std::string_view rest = name.substr(at + kTemporaryMark.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !allDigits(rest.substr(0, dash)) ||
      !allDigits(rest.substr(dash + 1)))
    return std::nullopt;
  pid_t pid = 0;
  // A number too large for pid_t comes back as an error and is refused. Zero is refused too, since
  // kill would take it for the caller's process group.
  auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, pid);
  if (error != std::errc() || end != rest.data() + dash || pid <= 0) return std::nullopt;
  return pid;
}

// Signal 0 delivers nothing and only checks that the process exists. Being denied permission means
// it is alive under another user, so only ESRCH counts as gone.
bool processIsGone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

void sweepInterruptedWrites(const std::filesystem::path& folder) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    // The lock covers the set, not the scan. A second caller for the same folder may therefore
    // return while the first is still sweeping.
    std::lock_guard lock(mutex);
    // One name per folder: "a/./b/" is "a/b".
    auto normal = folder.lexically_normal();
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    if (!swept.insert(normal.string()).second) return;
  }
  const pid_t self = ::getpid();
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    auto pid = writerOfTemporary(it->path().filename().string());
    if (!pid || *pid == self) continue;
    // Kept apart from ec, which the loop tests, so trouble with one entry does not end the sweep.
    std::error_code entryError;
    // The status is that of the entry itself, so a symbolic link with such a name is left alone.
    if (!std::filesystem::is_regular_file(it->symlink_status(entryError))) continue;
    if (processIsGone(*pid)) std::filesystem::remove(it->path(), entryError);
  }
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  // An empty file is not a failure: it gives an empty string, and only a read error gives none.
  if (in.bad()) return std::nullopt;
  return out.str();
}

std::optional<std::vector<std::uint8_t>> readFileBytes(const std::filesystem::path& path,
                                                       std::size_t maxBytes) {
  return readFileBytes(path.c_str(), maxBytes);
}

std::optional<std::vector<std::uint8_t>> readFileBytes(const char* path, std::size_t maxBytes) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on each return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  // Asked of the open descriptor, so type and size belong to the file being read even if the path
  // is renamed over meanwhile. The limit is checked before any buffer is allocated.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
      static_cast<std::uintmax_t>(info.st_size) > maxBytes) {
    return std::nullopt;
  }
  // Sized by fstat: one read fills it (a file that is replaced, not rewritten in place, keeps
  // the size it had when opened).
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // The file has shrunk since fstat; the resize below trims the buffer to what was read.
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view contents,
                         MissingFolder missingFolder, Flush flush) {
  static std::atomic<unsigned> counter{0};
  std::error_code ec;
  if (missingFolder == MissingFolder::Create && path.has_parent_path())
    std::filesystem::create_directories(path.parent_path(), ec);
  sweepInterruptedWrites(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  auto temp = path;
  temp += std::string(kTemporaryMark) + std::to_string(getpid()) + "-" + std::to_string(counter++);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = contents.data();
  std::size_t left = contents.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (ok && flush == Flush::ToDevice && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) std::filesystem::remove(temp, ec);
  return ok;
}

}  // namespace ns
