/*
 * Translates orientations through one fixed table, read in both directions. Going from an
 * orientation to its name, angle or type passes through entry(), which always finds a row; going
 * from a name can fail, and the caller is told so by an empty result.
 */
#include "host/web/ScreenOrientation.h"

namespace {

struct Entry {
  UIInterfaceOrientation orientation;
  const char* name;
  // Degrees clockwise, kept from 0 to 270: the page's -90 is stored as 270, since 270 - 360 = -90.
  int angle;
  const char* type;
};

// Turned to the right (home button on the left) the screen shows the page rotated a quarter turn
// counter-clockwise: the angle a phone's browser reports as -90.
constexpr Entry kEntries[] = {
    {UIInterfaceOrientationPortrait, "portrait", 0, "portraitPrimary"},
    {UIInterfaceOrientationPortraitUpsideDown, "portrait-upside-down", 180, "portraitSecondary"},
    {UIInterfaceOrientationLandscapeLeft, "landscape-left", 270, "landscapeSecondary"},
    {UIInterfaceOrientationLandscapeRight, "landscape-right", 90, "landscapePrimary"},
};

const Entry& entry(UIInterfaceOrientation orientation) {
  for (const auto& e : kEntries)
    if (e.orientation == orientation) return e;
  // A value outside the table counts as portrait, so the callers need no error path.
  return kEntries[0];
}

}  // namespace

std::optional<UIInterfaceOrientation> ScreenOrientation::named(std::string_view name) {
  // The match is exact, so "Portrait" gives no value.
  for (const auto& e : kEntries)
    if (name == e.name) return e.orientation;
  return std::nullopt;
}

std::string ScreenOrientation::name(UIInterfaceOrientation orientation) {
  return entry(orientation).name;
}

std::vector<std::string> ScreenOrientation::names(
    const std::vector<UIInterfaceOrientation>& orientations) {
  std::vector<std::string> out;
  for (auto o : orientations) out.push_back(name(o));
  return out;
}

int ScreenOrientation::angle(UIInterfaceOrientation orientation) {
  return entry(orientation).angle;
}

std::string ScreenOrientation::type(UIInterfaceOrientation orientation) {
  return entry(orientation).type;
}

bool ScreenOrientation::isLandscape(UIInterfaceOrientation orientation) {
  return orientation == UIInterfaceOrientationLandscapeLeft ||
         orientation == UIInterfaceOrientationLandscapeRight;
}
