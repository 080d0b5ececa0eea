#pragma once
// The phone's orientation as the page reads it, which WebKitGTK on a desktop does not know: a
// script of the page's world, before the page's own, makes `screen.orientation.type` / `.angle`
// and `window.orientation` the engine's, and a turn (turnScript) sets them and fires
// `orientationchange` (and the orientation's `change`) once the viewport has its new size, as a
// phone does.
#include <string>

namespace OrientationScript {

// "portraitPrimary" (the Chromium side's form) as the page's "portrait-primary".
std::string pageType(const std::string& type);
std::string startScript(const std::string& type, int angle);
std::string turnScript(const std::string& type, int angle, double width, double height);

}  // namespace OrientationScript
