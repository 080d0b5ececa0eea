#pragma once
// Tells each time the page's document has loaded (its load event): the start page, a reload, a
// page the app went to, the start page again in a new renderer. `ready` comes as soon as the
// app's main loop runs, before any page exists; a script that talks to the page waits for this.
// Neither the browser's own error page nor a blank page (about:blank) is a loaded document of the
// app, and neither is told.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

class ChromiumBrowser;

class PageLoadWatch {
 public:
  // `loaded` runs on the browser's reader thread with the document's URL; it must not wait.
  using Loaded = std::function<void(const std::string& url)>;
  PageLoadWatch(std::shared_ptr<ChromiumBrowser> browser, Loaded loaded);
  // Once it returns, `loaded` is not running and will not run again.
  ~PageLoadWatch();
  PageLoadWatch(const PageLoadWatch&) = delete;
  PageLoadWatch& operator=(const PageLoadWatch&) = delete;

  // One event of the page's session (public for the tests, which feed the protocol's events).
  void observe(const std::string& method, const nlohmann::json& params);

 private:
  std::shared_ptr<ChromiumBrowser> browser_;
  Loaded loaded_;
  std::uint64_t observer_ = 0;
  std::mutex mutex_;  // guards the two below; nothing is called while it is held
  std::string url_;
  bool errorPage_ = false;
};
