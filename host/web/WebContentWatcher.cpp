/*
 * Watches a folder tree with inotify and reports a burst of changes as one callback. start() sets
 * up the watches and then a thread, which polls the inotify descriptor and a stop pipe; each batch
 * of changes restarts a quiet period, and when that runs out the callback is posted to the main
 * run loop. folders_ maps watch descriptors to paths; start() fills it before the thread exists,
 * and from then on the thread uses it.
 */
#include "host/web/WebContentWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"

namespace {
// Moves are included because many editors save by renaming a temporary file over the old one.
constexpr std::uint32_t kChanges = IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE |
                                   IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF;
}  // namespace

Result<std::unique_ptr<WebContentWatcher>> WebContentWatcher::start(
    const std::filesystem::path& folder, std::chrono::milliseconds quiet,
    std::function<void()> changed) {
  using R = Result<std::unique_ptr<WebContentWatcher>>;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    return R::failure("cannot watch " + folder.string() + ": not a folder");
  // Non-blocking, because readEvents() reads until nothing is left and would otherwise hang there.
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return R::failure(std::string("cannot watch files: ") + std::strerror(errno));
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    ::close(fd);
    return R::failure(std::string("cannot watch files: ") + std::strerror(errno));
  }
  // From here the watcher owns the three descriptors, so the failure return below closes them
  // through its destructor.
  auto watcher =
      std::make_unique<WebContentWatcher>(Token{}, fd, stop[0], stop[1], quiet, std::move(changed));
  // Watched before the thread starts, so that a change right after start() is seen.
  watcher->watchTree(folder);
  // Empty means the root itself could not be watched; a subfolder that fails is merely left out.
  if (watcher->folders_.empty()) return R::failure("cannot watch " + folder.string());
  watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
  return R::success(std::move(watcher));
}

WebContentWatcher::WebContentWatcher(Token, int inotify, int stopRead, int stopWrite,
                                     std::chrono::milliseconds quiet, std::function<void()> changed)
    : inotify_(inotify),
      stopRead_(stopRead),
      stopWrite_(stopWrite),
      quiet_(quiet),
      changed_(std::move(changed)) {}

WebContentWatcher::~WebContentWatcher() {
  if (thread_.joinable()) {
    // The byte wakes the thread from poll(). The descriptors are closed only after the join, since
    // the thread uses them until then.
    char byte = 0;
    [[maybe_unused]] auto n = ::write(stopWrite_, &byte, 1);
    thread_.join();
  }
  ::close(inotify_);
  ::close(stopRead_);
  ::close(stopWrite_);
}

void WebContentWatcher::watchTree(const std::filesystem::path& folder) {
  // Returns false only at the folder limit, which ends the walk. A folder that cannot be added,
  // perhaps because it has just vanished, does not stop the others.
  auto add = [this](const std::filesystem::path& path) {
    if (folders_.size() >= kMaxFolders) {
      if (!limitLogged_)
        NSLog("watch: more than %@ folders; the rest are not watched", kMaxFolders);
      limitLogged_ = true;
      return false;
    }
    int wd = ::inotify_add_watch(inotify_, path.c_str(), kChanges | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd >= 0) folders_[wd] = path;
    return true;
  };
  if (!add(folder)) return;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(
      folder, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(ec) && !add(it->path())) return;
  }
}

bool WebContentWatcher::readEvents() {
  alignas(inotify_event) char buffer[16 * 1024];
  bool any = false;
  while (true) {
    ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    if (n <= 0) return any;  // EAGAIN: all read
    // Records vary in length: the 16-byte header alone, or 32 bytes with a name padded to 16. `at`
    // moves on before the checks, so every `continue` continues with the next record.
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // The kernel dropped events, so something changed even though it is unknown what.
      if (event->mask & IN_Q_OVERFLOW) {
        any = true;
        continue;
      }
      // The kernel has ended this watch, for instance because its folder was deleted. The
      // descriptor is forgotten and does not itself count as a change.
      if (event->mask & IN_IGNORED) {
        folders_.erase(event->wd);
        continue;
      }
      any = true;
      // A folder made or moved in brings its own files, which are watched from now on.
      if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len) {
        auto parent = folders_.find(event->wd);
        if (parent != folders_.end()) watchTree(parent->second / event->name);
      }
    }
  }
}

void WebContentWatcher::run() {
  using Clock = std::chrono::steady_clock;
  // With a quiet period of 200 ms, changes at 0, 150 and 300 ms give one callback at about 500 ms.
  bool waiting = false;  // a burst is being waited out, until `due`
  Clock::time_point due{};
  while (true) {
    int timeout = -1;
    if (waiting) {
      // Rounds down: with 0.4 ms left poll() returns at once and the loop goes round until the
      // clock passes `due`.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
      timeout = static_cast<int>(std::max<long>(0, left.count()));
    }
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) return;
    // Checked before the changes, so a burst still being waited out at destruction is dropped.
    if (fds[1].revents) return;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      try {
        if (readEvents()) {
          waiting = true;
          due = Clock::now() + quiet_;
        }
      } catch (const std::exception& e) {
        NSLog("watch: %@", e.what());
      }
      continue;
    }
    if (waiting && Clock::now() >= due) {
      waiting = false;
      RunLoop::main().post(changed_);
    }
  }
}
