#include "host/chromium/PageLoadWatch.h"

#include "host/chromium/ChromiumBrowser.h"

PageLoadWatch::PageLoadWatch(std::shared_ptr<ChromiumBrowser> browser, Loaded loaded)
    : browser_(std::move(browser)), loaded_(std::move(loaded)) {
  if (!browser_) return;
  observer_ = browser_->observePage(
      [this](const std::string& method, const nlohmann::json& params) { observe(method, params); });
}

PageLoadWatch::~PageLoadWatch() {
  if (browser_ && observer_) browser_->stopObservingPage(observer_);
}

void PageLoadWatch::observe(const std::string& method, const nlohmann::json& params) {
  if (!params.is_object()) return;
  std::string url;
  {
    std::lock_guard lock(mutex_);
    if (method == "Page.frameNavigated") {
      auto frame = params.find("frame");
      // Frames inside the page load on their own; only the top one's document is the page.
      if (frame == params.end() || !frame->is_object() || frame->contains("parentId")) return;
      auto address = frame->find("url");
      url_ = address != frame->end() && address->is_string() ? address->get<std::string>() : "";
      errorPage_ = frame->contains("unreachableUrl");
      return;
    }
    // The blank document a tab starts with, and the placeholder a window starts on, are no page
    // of the app's.
    if (method != "Page.loadEventFired" || errorPage_ || url_.empty() ||
        url_.rfind("about:", 0) == 0 || ChromiumProcess::isStartPage(url_))
      return;
    url = url_;
  }
  if (loaded_) loaded_(url);
}
