// The console's screenshot: the screen as the person sees it, written where the device keeps
// its pictures unless the command names a folder of its own.
#include <utility>

#include "host/phone/DeviceConsole.h"
#include "host/phone/ScreenshotFile.h"
#include "host/web/EngineWebView.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Files.h"

void DeviceConsole::screenshot(const ConsoleCommand& c,
                               const std::shared_ptr<EngineWebView>& webView) {
  // Only the person at the machine, on standard input, may write outside the device's folder.
  const auto asker = currentSink_ == kOutput && !inputFromScript_ ? ScreenshotFile::Asker::Person
                                                                  : ScreenshotFile::Asker::Script;
  auto file = ScreenshotFile::resolve(c.text, ns::Environment::deviceFolder(), asker);
  if (!file) return reply(c, false, {{"path", c.text}, {"error", file.error()}});
  const std::string path = file->string();
  std::string image;
  bool splash;
  {
    std::lock_guard lock(mutex_);
    splash = splashShown_;
    image = splashImage_;
  }
  auto answer = [path](std::optional<std::string> png, bool fromSplash) {
    nlohmann::json fields = {
        {"path", path}, {"splash", fromSplash}, {"bytes", png ? png->size() : 0}};
    auto error = png ? ScreenshotFile::write(path, *png)
                     : std::optional<std::string>(fromSplash ? "the launch image cannot be read"
                                                             : "the browser gave no picture");
    if (error) fields["error"] = *error;
    return std::make_pair(!error, std::move(fields));
  };
  // While the splash stands over the page, the screen shows the launch image.
  if (splash && !image.empty()) {
    auto [ok, fields] = answer(ns::readFile(image), true);
    return reply(c, ok, std::move(fields));
  }
  if (!webView) return reply(c, false, {{"path", path}, {"error", "no page yet"}});
  webView->takeScreenshot([later = replyLater(c), answer](std::optional<std::string> png) {
    auto [ok, fields] = answer(std::move(png), false);
    later(ok, std::move(fields));
  });
}
