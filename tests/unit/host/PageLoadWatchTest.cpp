// The page-loaded event: told once for each load of the top frame's document, with its URL, and
// never for a frame inside the page or the browser's error page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/chromium/PageLoadWatch.h"

namespace {

using nlohmann::json;

// Parameters of a navigation of the top frame. There is no parentId, which is the one mark that
// sets the inner frame "F" apart from "T" in the cases below.
json top(const std::string& url) {
  return {{"frame", {{"id", "T"}, {"url", url}}}};
}

TEST(PageLoadWatch, TellsEachLoadOfTheTopDocumentWithItsURL) {
  const std::string app = "http://app.localhost/index.html";
  const std::string other = "http://app.localhost/other.html";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, json>> events;
    std::vector<std::string> loads;
  };
  const Case cases[] = {
      {"the start page",
       {{"Page.frameNavigated", top(app)}, {"Page.loadEventFired", {{"timestamp", 1}}}},
       {app}},
      {"a reload and a new page",
       {{"Page.frameNavigated", top(app)},
        {"Page.loadEventFired", json::object()},
        {"Page.frameNavigated", top(app)},
        {"Page.loadEventFired", json::object()},
        {"Page.frameNavigated", top(other)},
        {"Page.loadEventFired", json::object()}},
       {app, app, other}},
      {"a frame inside the page keeps the page's URL",
       {{"Page.frameNavigated", top(app)},
        {"Page.frameNavigated",
         {{"frame", {{"id", "F"}, {"parentId", "T"}, {"url", "https://ads.example/"}}}}},
        {"Page.loadEventFired", json::object()}},
       {app}},
      {"the browser's error page",
       {{"Page.frameNavigated",
         {{"frame",
           {{"id", "T"},
            {"url", "chrome-error://chromewebdata/"},
            {"unreachableUrl", "http://127.0.0.1:9/"}}}}},
        {"Page.loadEventFired", json::object()}},
       {}},
      {"a load before any document", {{"Page.loadEventFired", json::object()}}, {}},
      {"the blank page a tab starts with",
       {{"Page.frameNavigated", top("about:blank")},
        {"Page.loadEventFired", json::object()},
        {"Page.frameNavigated", top(app)},
        {"Page.loadEventFired", json::object()}},
       {app}},
      {"the placeholder a window starts on, its load seen late",
       {{"Page.frameNavigated", top("data:text/html,<title></title>")},
        {"Page.loadEventFired", json::object()},
        {"Page.frameNavigated", top(app)},
        {"Page.loadEventFired", json::object()}},
       {app}},
      {"a page of data of the app's own",
       {{"Page.frameNavigated", top("data:text/html,<p>hi</p>")},
        {"Page.loadEventFired", json::object()}},
       {"data:text/html,<p>hi</p>"}},
      {"events that are not what they claim",
       {{"Page.frameNavigated", json::array()},
        {"Page.frameNavigated", {{"frame", "T"}}},
        {"Page.frameNavigated", {{"frame", {{"url", 7}}}}},
        {"Page.loadEventFired", json::object()}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> loads;
    PageLoadWatch watch(nullptr, [&](const std::string& url) { loads.push_back(url); });
    for (const auto& [method, params] : c.events) watch.observe(method, params);
    EXPECT_EQ(loads, c.loads);
  }
}

}  // namespace
