#include "platform/services/ImageDiskIndex.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/foundation/NSLog.h"

namespace {

constexpr std::uint32_t kRemovals = IN_DELETE | IN_MOVED_FROM;
// Heard only for the listener: a name that now holds other bytes or another age.
constexpr std::uint32_t kChanges = IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB;
constexpr std::uint32_t kWatchedEvents =
    kRemovals | kChanges | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

ImageDiskIndex::ImageDiskIndex(std::filesystem::path folder, Listener listener)
    : folder_(std::move(folder)), listener_(std::move(listener)) {
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (inotify_ < 0 || wake_ < 0) {
    // The system's watches are used up: every lookup asks the disk, as it would without us.
    if (inotify_ >= 0) ::close(inotify_);
    if (wake_ >= 0) ::close(wake_);
    inotify_ = wake_ = -1;
    tellLostTrack();
    return;
  }
  rewatch();
  reader_ = std::thread([this] { run(); });
}

ImageDiskIndex::~ImageDiskIndex() {
  if (reader_.joinable()) {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    reader_.join();
  }
  if (inotify_ >= 0) ::close(inotify_);
  if (wake_ >= 0) ::close(wake_);
}

bool ImageDiskIndex::watching() const {
  std::shared_lock lock(mutex_);
  return watch_ >= 0;
}

bool ImageDiskIndex::known(const std::string& name) const {
  std::shared_lock lock(mutex_);
  return watch_ >= 0 && names_.count(name) > 0;
}

bool ImageDiskIndex::exists(const std::string& name) {
  if (known(name)) return true;
  if (!watching()) rewatch();
  std::uint64_t forgetsBefore = 0;
  {
    std::shared_lock lock(mutex_);
    forgetsBefore = forgets_;
  }
  const std::string path = folder_.native() + '/' + name;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::unique_lock lock(mutex_);
  // Learned only under a watch that was there before the stat: a removal after the stat is then
  // heard after this entry, and forgets it.
  if (watch_ >= 0 && forgets_ == forgetsBefore) names_.insert(name);
  return true;
}

void ImageDiskIndex::forget(const std::string& name) {
  std::unique_lock lock(mutex_);
  names_.erase(name);
  ++forgets_;
}

void ImageDiskIndex::forgetAll() {
  std::unique_lock lock(mutex_);
  names_.clear();
  ++forgets_;
}

void ImageDiskIndex::rewatch() {
  if (inotify_ < 0) return;
  {
    std::unique_lock lock(mutex_);
    if (watch_ >= 0 || readerGone_) return;
    const int watch = ::inotify_add_watch(inotify_, folder_.c_str(), kWatchedEvents);
    if (watch < 0) return;  // no folder yet: asked again on a later lookup
    // Whatever happened while nobody watched is unknown: start from nothing.
    names_.clear();
    ++forgets_;
    watch_ = watch;
  }
  tellLostTrack();
}

void ImageDiskIndex::tellChanged(const std::string& name) const {
  if (!listener_.changed) return;
  // The listener's failure must not end the watch that the existence test relies on.
  try {
    listener_.changed(name);
  } catch (const std::exception& e) {
    NSLog("image disk index: listener failed: %@", std::string(e.what()));
  } catch (...) {
    NSLog("image disk index: listener failed");
  }
}

void ImageDiskIndex::tellLostTrack() const {
  if (listener_.lostTrack) listener_.lostTrack();
}

void ImageDiskIndex::run() {
  try {
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      if (fds[0].revents & POLLIN) readEvents();
    }
  } catch (const std::exception& e) {
    NSLog("image disk index: %@", std::string(e.what()));
  } catch (...) {
    NSLog("image disk index: unknown failure");
  }
  // From here on nothing hears removals: lookups go to the disk.
  {
    std::unique_lock lock(mutex_);
    names_.clear();
    ++forgets_;
    watch_ = -1;
    readerGone_ = true;
  }
  tellLostTrack();
}

void ImageDiskIndex::readEvents() {
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
    if (got <= 0) return;
    // Told once the buffer is handled, with no lock held.
    std::vector<std::string> changed;
    bool lost = false;
    {
      std::unique_lock lock(mutex_);
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
        inotify_event event;
        std::memcpy(&event, buffer + at, sizeof event);
        const char* nameStart = buffer + at + sizeof(inotify_event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
        if (at > got) break;
        if (event.mask & IN_Q_OVERFLOW) {
          ++forgets_;
          names_.clear();  // some removals were lost: forget everything, keep watching
          lost = true;
        } else if (event.wd != watch_) {
          // An earlier watch, of a folder since removed or replaced.
        } else if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
          // The folder went or moved: our path no longer names what is watched.
          if (event.mask & IN_MOVE_SELF) ::inotify_rm_watch(inotify_, event.wd);
          ++forgets_;
          names_.clear();
          watch_ = -1;
          lost = true;
        } else if (event.len > 0) {
          std::string name(nameStart, ::strnlen(nameStart, event.len));
          if (event.mask & kRemovals) {
            ++forgets_;
            names_.erase(name);
          }
          changed.push_back(std::move(name));
        }
      }
    }
    for (const auto& name : changed) tellChanged(name);
    if (lost) tellLostTrack();
  }
}
