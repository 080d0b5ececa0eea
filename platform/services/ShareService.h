#pragma once
// The social share service, as far as the app starts it: an application key given once per
// launch, and the handler for URLs that the share targets' applications open this app with when
// they return. The sheet itself comes with the share plugin.
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSURL.h"

class ShareService {
 public:
  static void setAppKey(const std::string& appKey);
  static std::optional<std::string> appKey();
  // YES when the URL is a reply meant for the share service: its scheme is one of the share
  // targets' own schemes for this app's registrations.
  static bool handleOpenURL(const Ref<NSURL>& url);
  // The schemes the targets' applications return with, from the app's registrations.
  static std::vector<std::string> returnSchemes();
  static void reset();
};
