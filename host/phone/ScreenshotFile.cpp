#include "host/phone/ScreenshotFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace fs = std::filesystem;

namespace {

std::string because(const std::string& what, const fs::path& file, int error) {
  return what + " " + file.string() + ": " + std::strerror(error);
}

// A script's path, taken apart under Screenshots/: why it may not be written there, if so. The
// folders on the way are looked at without following links (lstat), each one, so that a link
// planted inside Screenshots/ cannot lead the write out of it; the file itself may not be a link
// either (the write would replace the link, but a refusal says plainly what is there).
std::optional<std::string> screenshotFileOutsideScreenshots(const fs::path& relative,
                                                            const fs::path& screenshots) {
  const std::string rule = "a panel's or a flow's screenshot stays under the device's Screenshots/";
  if (!relative.is_relative() || relative.has_root_name() || relative.has_root_directory())
    return rule + ": not an absolute path (" + relative.string() + ")";
  for (const auto& part : relative)
    if (part == "..") return rule + ": no \"..\" in the path (" + relative.string() + ")";
  fs::path at = screenshots;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    at /= part;
    struct stat info;
    if (::lstat(at.c_str(), &info) != 0)
      return std::nullopt;  // the checks below say what is missing
    if (S_ISLNK(info.st_mode))
      return rule + ": " + at.string() + " is a symbolic link, which it does not follow";
  }
  return std::nullopt;
}

}  // namespace

fs::path ScreenshotFile::folder(const fs::path& deviceFolder) {
  return deviceFolder / "Screenshots";
}

Result<fs::path> ScreenshotFile::resolve(const std::string& path, const fs::path& deviceFolder,
                                         Asker asker) {
  if (path.empty()) return Result<fs::path>::failure("no file named");
  if (path.find('\0') != std::string::npos)
    return Result<fs::path>::failure("a file name cannot hold a NUL byte");
  fs::path file(path);
  if (asker == Asker::Script) {
    std::error_code ec;
    fs::create_directory(folder(deviceFolder), ec);
    if (auto why = screenshotFileOutsideScreenshots(file, folder(deviceFolder)))
      return Result<fs::path>::failure(*why);
  }
  if (file.is_relative()) {
    std::error_code ec;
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
