#include "host/install/NewBundle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/install/EmbeddedFile.h"

namespace fs = std::filesystem;

namespace {

// Made anew, never over a file of the maker's (O_EXCL), readable by all.
std::optional<std::string> writeNew(const fs::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot write " + file.string() + ": " + std::strerror(errno);
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string why = std::strerror(errno);
      ::close(fd);
      return "cannot write " + file.string() + ": " + why;
    }
    at += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return "cannot write " + file.string() + ": " + std::strerror(errno);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> NewBundle::write(const fs::path& folder) {
  std::error_code ec;
  if (fs::exists(folder, ec)) {
    if (!fs::is_directory(folder, ec)) return folder.string() + " is a file, not a folder";
    if (!fs::is_empty(folder, ec) || ec)
      return folder.string() + " is not empty: a new bundle goes into a new or empty folder";
  }
  fs::create_directories(folder, ec);
  if (ec) return "cannot make " + folder.string() + ": " + ec.message();
  for (const EmbeddedFile& file : bundleTemplateFiles()) {
    const fs::path path = folder / fs::path(file.path);
    fs::create_directories(path.parent_path(), ec);
    if (ec) return "cannot make " + path.parent_path().string() + ": " + ec.message();
    if (auto problem = writeNew(path, file.bytes)) return problem;
  }
  return std::nullopt;
}
