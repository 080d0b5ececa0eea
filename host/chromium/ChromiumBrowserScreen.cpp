// The phone's screen on the page: its size, scale, user agent and touch, the colour where the
// page paints nothing, and the screencast of what it shows.
#include <algorithm>
#include <cmath>

#include "host/chromium/ChromiumBrowser.h"

void ChromiumBrowser::setBackgroundColor(double red, double green, double blue, double alpha) {
  auto channel = [](double v) {
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  nlohmann::json color = {{"r", channel(red)},
                          {"g", channel(green)},
                          {"b", channel(blue)},
                          {"a", std::clamp(alpha, 0.0, 1.0)}};
  std::string session;
  {
    std::lock_guard lock(mutex_);
    if (background_ == color) return;
    background_ = color;
    session = pageSession_;
  }
  if (!session.empty() && isRunning())
    pipe_->send("Emulation.setDefaultBackgroundColorOverride", {{"color", color}}, session);
}

void ChromiumBrowser::sendEmulation(const std::string& sessionId, const Screen& screen,
                                    DevToolsConnection::ReplyHandler onApplied) {
  if (screen.followWindow) {
    // A phone's page scrolls without a bar beside it; in a window of its own it does the same.
    pipe_->send("Emulation.setScrollbarsHidden", {{"hidden", true}}, sessionId);
    pipe_->send("Emulation.clearDeviceMetricsOverride", nlohmann::json::object(), sessionId,
                std::move(onApplied));
  } else
    pipe_->send("Emulation.setDeviceMetricsOverride",
                {{"width", static_cast<int>(screen.width)},
                 {"height", static_cast<int>(screen.height)},
                 {"deviceScaleFactor", screen.scale},
                 {"mobile", true},
                 {"screenWidth", static_cast<int>(screen.width)},
                 {"screenHeight", static_cast<int>(screen.height)},
                 {"screenOrientation",
                  {{"type", screen.orientationType}, {"angle", screen.orientationAngle}}}},
                sessionId, std::move(onApplied));
  if (!screen.userAgent.empty())
    pipe_->send("Emulation.setUserAgentOverride", {{"userAgent", screen.userAgent}}, sessionId);
  pipe_->send("Emulation.setTouchEmulationEnabled", {{"enabled", true}, {"maxTouchPoints", 5}},
              sessionId);
}

void ChromiumBrowser::setScreen(const Screen& screen, DevToolsConnection::ReplyHandler onApplied) {
  std::string session;
  {
    std::lock_guard lock(mutex_);
    screen_ = screen;
    session = pageSession_;
  }
  sendEmulation(session, screen, std::move(onApplied));
}

ChromiumBrowser::Screen ChromiumBrowser::screen() const {
  std::lock_guard lock(mutex_);
  return screen_;
}

void ChromiumBrowser::setScreencastListener(
    std::function<void(const nlohmann::json& frame)> onFrame) {
  std::lock_guard lock(mutex_);
  screencastListener_ = std::move(onFrame);
}

void ChromiumBrowser::onScreencastFrame(const Event& e) {
  if (e.sessionId != e.pageSession) return;
  std::function<void(const nlohmann::json&)> onFrame;
  {
    std::lock_guard lock(mutex_);
    onFrame = screencastListener_;
  }
  if (onFrame) onFrame(e.params);
}
