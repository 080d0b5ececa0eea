/*
 * Turns the text of a path into a checked file path, then puts bytes there through a temporary
 * file beside it. resolve() refuses bad names and missing folders; write() repeats none of those
 * checks, so a folder removed in between surfaces as its open error.
 */
#include "host/phone/ScreenshotFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fs = std::filesystem;

namespace {

std::string because(const std::string& what, const fs::path& file, int error) {
  return what + " " + file.string() + ": " + std::strerror(error);
}

}  // namespace

fs::path ScreenshotFile::folder(const fs::path& deviceFolder) {
  return deviceFolder / "Screenshots";
}

Result<fs::path> ScreenshotFile::resolve(const std::string& path, const fs::path& deviceFolder) {
  if (path.empty()) return Result<fs::path>::failure("no file named");
  // The system calls take C strings, which end at the first NUL: "a.png\0x" would land in "a.png".
  if (path.find('\0') != std::string::npos)
    return Result<fs::path>::failure("a file name cannot hold a NUL byte");
  fs::path file(path);
  if (file.is_relative()) {
    std::error_code ec;
    // A failure here is not read: the parent check below reports the missing folder.
    fs::create_directory(folder(deviceFolder), ec);  // the device's own; a no-op when there
    file = folder(deviceFolder) / file;
  }
  if (!file.has_filename() || file.filename() == "." || file.filename() == "..")
    return Result<fs::path>::failure("not a file name: " + path);
  const fs::path parent = file.parent_path();
  std::error_code ec;
  const auto status = fs::status(parent, ec);
  if (!fs::exists(status))
    return Result<fs::path>::failure("no folder " + parent.string() +
                                     " (it is not created: make it first)");
  if (!fs::is_directory(status))
    return Result<fs::path>::failure("not a folder: " + parent.string());
  return Result<fs::path>::success(file);
}

std::optional<std::string> ScreenshotFile::write(const fs::path& file, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  fs::path temp = file;
  // Same folder, so the rename stays on one filesystem; pid and counter keep concurrent writers
  // apart.
  temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return because("cannot write", file, errno);
  int error = 0;
  for (std::size_t done = 0; done < bytes.size() && !error;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted call leaves `done` alone and is retried; a short write resumes where it
    // stopped.
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  // Data reaches the disk before the name points to it.
  if (!error && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && std::rename(temp.c_str(), file.c_str()) != 0) error = errno;
  if (!error) return std::nullopt;
  ::unlink(temp.c_str());
  return because("cannot write", file, error);
}
