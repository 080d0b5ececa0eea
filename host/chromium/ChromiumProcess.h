#pragma once
// The browser process: started with its debugging pipes on descriptors 3 and 4, in a process
// group of its own so that nothing it starts outlives the host. The host is a child subreaper,
// so helpers that the browser orphans come back to it and are reaped here too.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Result.h"

class ChromiumProcess {
 public:
  struct Options {
    std::filesystem::path executable;  // empty: CORVEL_CHROMIUM, else the distribution's binary
    std::filesystem::path profileFolder;
    std::filesystem::path logFile;  // the browser's standard error
    bool headless = true;
    int windowWidth = 375, windowHeight = 667;
    // A visible window's class (WM_CLASS), which a desktop matches with the app's .desktop
    // file (StartupWMClass) for its icon, name and grouping; empty: the browser's own.
    std::string windowClass;
    std::vector<std::string> extraFlags;
  };

  // The executable that an empty Options::executable stands for.
  static std::filesystem::path defaultExecutable();
  // For runs that never show a window (flows): $CORVEL_CHROMIUM when set, else Chromium's
  // headless shell when `shell` is installed, which starts in half the processor time of the full
  // browser; else empty, which stands for the default.
  static std::filesystem::path windowlessExecutable(
      const std::filesystem::path& shell = "/usr/lib/chromium/chromium-headless-shell");
  // The command line (without the executable) for these options.
  static std::vector<std::string> arguments(const Options& options);
  // Whether `url` is the empty page the browser starts on, before the app's first page: a
  // headless browser's about:blank, a window's placeholder document. A loaded machine may bring
  // its load after the host is watching, and it is not the app's page.
  static bool isStartPage(const std::string& url);

  // Starts the browser; else the one-line reason it cannot.
  static Result<std::unique_ptr<ChromiumProcess>> launch(const Options& options);
  ~ChromiumProcess();  // kills what is still running and reaps it
  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The host's ends of the pipes; the caller takes them (they are then -1 here).
  int takeCommandFd();
  int takeReplyFd();
  // Waits for the browser to exit (reaping it and the helpers it left); true when it did.
  bool waitForExit(std::chrono::milliseconds timeout);
  bool hasExited();
  // Ends the browser's whole process group at once.
  void kill();
  // Reaps every child of the host that has ended and that nobody has reaped: the helpers a
  // browser orphaned end after it, on their own time. Answers how many there were.
  static int reapEndedChildren();

 private:
  ChromiumProcess() = default;
  void reapGroup();
  // Each child of the host, with its state letter (Z: ended) and its /proc folder.
  static void forEachChild(
      const std::function<void(pid_t, char, const std::filesystem::path&)>& visit);
  pid_t pid_ = -1;
  std::filesystem::path executable_;
  bool exited_ = false;
  int commandFd_ = -1, replyFd_ = -1;
};
