#pragma once
// A browser kept for many page loads, so that a load measures the page and not the browser's
// start; shared by the benchmarks that load pages with and without the hook.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/chromium/ChromiumBrowser.h"
#include "host/chromium/ChromiumProcess.h"
#include "host/chromium/ChromiumWebView.h"
#include "host/chromium/DevToolsPipe.h"
#include "platform/foundation/RunLoop.h"

namespace bench {

inline ChromiumBrowser::Options browserOptions(const std::filesystem::path& root,
                                               const std::string& name, bool intercept) {
  ChromiumBrowser::Options o;
  o.process.profileFolder = root / ("profile-" + name);
  o.process.logFile = root / "chromium.log";
  o.requests.webContentFolder = root / "www";
  o.intercept = intercept;
  // A page left is really gone: coming back starts from the HTTP cache, not a kept page.
  o.process.extraFlags.push_back("--disable-back-forward-cache");
  return o;
}

// A browser started with no hooks, for the bare clients: its process and its pipe, not yet
// reading (the client keeps both before the first event can reach it).
struct BareLaunch {
  std::unique_ptr<ChromiumProcess> process;
  std::unique_ptr<DevToolsPipe> pipe;

  explicit BareLaunch(const ChromiumProcess::Options& options) {
    auto launched = ChromiumProcess::launch(options);
    if (!launched) {
      std::fprintf(stderr, "start failed: %s\n", launched.error().c_str());
      std::exit(1);
    }
    process = launched.take();
    pipe = std::make_unique<DevToolsPipe>(process->takeCommandFd(), process->takeReplyFd());
  }
};

// Starts reading, every event handed to `onEvent` on the reader thread, and asks to be attached
// to every page, each held at its start when `holdPages` (the client sets it up before it runs).
inline void attachToPages(DevToolsPipe& pipe, DevToolsConnection::EventHandler onEvent,
                          bool holdPages) {
  pipe.start(std::move(onEvent));
  pipe.call("Target.setAutoAttach",
            {{"autoAttach", true}, {"waitForDebuggerOnStart", holdPages}, {"flatten", true}});
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The page must set window.elapsed (its own time to its load event) when it has loaded.
struct BrowserSide {
  std::shared_ptr<ChromiumBrowser> browser;
  std::shared_ptr<ChromiumWebView> view;
  std::vector<double> times;

  BrowserSide(const std::filesystem::path& root, const std::string& name, bool intercept) {
    auto started = ChromiumBrowser::start(browserOptions(root, name, intercept));
    if (!started) {
      std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
      std::exit(1);
    }
    browser = started.take();
    view = ChromiumWebView::make(browser, CGRectMake(0, 0, 375, 667));
  }
  ~BrowserSide() {
    view.reset();
    if (browser) browser->close();
  }
  BrowserSide(const BrowserSide&) = delete;
  BrowserSide& operator=(const BrowserSide&) = delete;

  // The page's own figure, in ms; none when it never finished.
  double load(const std::string& url, const std::string& query) {
    browser->navigate(url + query);
    // The old page may still be there when first asked: only the new one's figure counts.
    return waitForElapsed("String(location.search == '" + query + "' && window.elapsed > 0)");
  }

  // The page loaded again as a person's reload does; its own figure, in ms.
  double reload() {
    view->stringByEvaluatingJavaScriptFromString("window.before = true; location.reload(); 1");
    return waitForElapsed("String(!window.before && window.elapsed > 0)");
  }

 private:
  double waitForElapsed(const std::string& finished) {
    // Asked seldom: each question is work for the page's thread while it loads.
    auto asked = std::chrono::steady_clock::now();
    RunLoop::main().runUntil(
        [&] {
          if (std::chrono::steady_clock::now() - asked < std::chrono::milliseconds(100))
            return false;
          asked = std::chrono::steady_clock::now();
          return view->stringByEvaluatingJavaScriptFromString(finished) == "true";
        },
        std::chrono::seconds(60));
    const std::string elapsed =
        view->stringByEvaluatingJavaScriptFromString("String(window.elapsed)");
    return std::strtod(elapsed.c_str(), nullptr);
  }
};

// A page of images that times itself from its first script to its load event.
inline std::string timedImagesPage(const std::vector<std::string>& imageURLs) {
  std::string html =
      "<script>var t0 = performance.now();"
      "addEventListener('load', function () { window.elapsed = performance.now() - t0; });"
      "</script>";
  for (const auto& url : imageURLs) html += "<img width=40 height=40 src='" + url + "'>";
  return html;
}

}  // namespace bench
