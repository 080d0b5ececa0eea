#pragma once
// Watches a folder and everything under it for changes to files (inotify, on a thread of its
// own), and once the changes have settled for a quiet spell calls `changed` on the main run loop,
// once for the whole burst: an editor that saves through a temporary file, or a build that
// rewrites many files, is one change. Folders created later are watched as they appear;
// symbolic links are not followed.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/foundation/Result.h"

class WebContentWatcher {
  struct Token {};

 public:
  // Watching, or the one-line reason it cannot.
  static Result<std::unique_ptr<WebContentWatcher>> start(const std::filesystem::path& folder,
                                                          std::chrono::milliseconds quiet,
                                                          std::function<void()> changed);
  WebContentWatcher(Token, int inotify, int stopRead, int stopWrite,
                    std::chrono::milliseconds quiet, std::function<void()> changed);
  // Stops the thread and waits for it; a call already posted to the main loop still runs.
  ~WebContentWatcher();
  WebContentWatcher(const WebContentWatcher&) = delete;
  WebContentWatcher& operator=(const WebContentWatcher&) = delete;

  // Folders past this many are not watched (logged once).
  static constexpr std::size_t kMaxFolders = 8192;

 private:
  // Adds the folder and the folders under it.
  void watchTree(const std::filesystem::path& folder);
  void run();
  // Reads what is waiting; answers whether any of it was a change.
  bool readEvents();

  int inotify_, stopRead_, stopWrite_;
  std::chrono::milliseconds quiet_;
  std::function<void()> changed_;
  std::map<int, std::filesystem::path> folders_;  // watch descriptor -> folder (thread only)
  bool limitLogged_ = false;
  std::thread thread_;
};
