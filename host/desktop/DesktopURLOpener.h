#pragma once
// Links out of the app (the store page, a web page) open in the desktop's handler for their
// scheme (GIO's default-handler launch, which goes through the portal inside a sandbox), never
// in the app's own window.
#include <functional>
#include <string>

class GLibThread;

class DesktopURLOpener {
 public:
  static constexpr std::size_t kMaxLength = 8192;
  // From any thread: the launch runs on the GLib thread; `done` (optional) runs there with an
  // empty text on success, else the one-line reason.
  static void open(GLibThread& glib, const std::string& url,
                   std::function<void(const std::string& error)> done = {});
};
