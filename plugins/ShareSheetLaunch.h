#pragma once
// The share branch of LocalNotification's addNotification: the page reuses the notification
// options ("title" the share text, "message" the image address, "soundCon" the link URL) to open
// the share service's icon sheet. The platform registrations are made at every call; the image
// is read off the main thread, bounded in size and time, and the sheet opens over the plugin's
// view controller once that read has ended, with or without an image.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/services/ShareService.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIViewController.h"
#include "plugins/NotificationOptions.h"

class ShareSheetLaunch {
 public:
  struct Limits {
    std::size_t maxImageBytes = 10u << 20;
    double timeoutSeconds = 10;
  };

  // The ten targets in the sheet's order.
  static std::vector<ShareTarget> shareTargets();

  // Runs the branch. Without a view controller (the object that presents queued notifications
  // has none) the registrations are made and the sheet is not shown.
  static void launch(const NotificationOptions& options, WeakRef<UIViewController> controller,
                     const Limits& limits);

  // Reads and decodes the image at the address; `done` runs on the main thread with the image,
  // or with none when there is no http(s) address, the read fails or outgrows the limits, or the
  // bytes are no image. Without an address `done` runs at once.
  static void fetchImage(const std::optional<std::string>& address, const Limits& limits,
                         std::function<void(Ref<UIImage> image)> done);
};
