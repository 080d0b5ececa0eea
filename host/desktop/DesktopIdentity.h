#pragma once
// Who the app is to the desktop's services: the name a person sees (the bundle's
// CFBundleDisplayName), the icon's name in the icon theme, and the desktop file's id (the
// installed ".desktop" file's name without the suffix), which docks, notification servers and
// the feedback daemon key the app by.
#include <string>

struct DesktopIdentity {
  std::string displayName;
  std::string iconName;
  std::string desktopEntry;
};
