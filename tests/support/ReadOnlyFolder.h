#pragma once
// A folder that the calling thread cannot change while this lives: its write permission is taken
// away, and a superuser thread (which permissions do not bind) gives up, for that time, the
// capabilities that would let it write anyway. Capabilities are per thread, so other threads
// (operation queues, servers) keep theirs. binds() says whether the folder is really shut.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::filesystem::permissions(folder_, kWrite, std::filesystem::perm_options::remove, ec_);
    if (::geteuid() == 0 && capabilities(false, saved_)) {
      __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
      lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_FOWNER));
      dropped_ = capabilities(true, lowered);
    }
  }
  ~ReadOnlyFolder() {
    if (dropped_) capabilities(true, saved_);
    std::filesystem::permissions(folder_, kWrite, std::filesystem::perm_options::add, ec_);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  // Whether a file can no longer be made in the folder by this thread.
  bool binds() const {
    const std::string probe = (folder_ / ".write-probe").string();
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
  }

 private:
  static constexpr auto kWrite = std::filesystem::perms::owner_write |
                                 std::filesystem::perms::group_write |
                                 std::filesystem::perms::others_write;

  // The calling thread's capabilities: read into data, or set from it.
  static bool capabilities(bool set, __user_cap_data_struct* data) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
  }

  std::filesystem::path folder_;
  std::error_code ec_;
  __user_cap_data_struct saved_[2] = {};
  bool dropped_ = false;
};
