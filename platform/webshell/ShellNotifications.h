#pragma once
// The web shell's broadcasts, posted through the default notification centre.
#include <string>

// A page has finished loading; the object is the web view that loaded it.
inline const std::string ShellPageDidLoadNotification = "ShellPageDidLoadNotification";
// The application was opened with a URL; the object is the NSURL. The web shell hands it to a
// page that is still loading once that page has finished.
inline const std::string ShellPluginHandleOpenURLNotification =
    "ShellPluginHandleOpenURLNotification";
// A local notification reached the application; the object is the UILocalNotification. The
// application delegate posts it, and the notification plugin turns it into the page's event.
inline const std::string LocalNotificationBroadcast = "ShellLocalNotification";
