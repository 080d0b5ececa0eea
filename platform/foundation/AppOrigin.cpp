#include "platform/foundation/AppOrigin.h"

#include "platform/foundation/NSString.h"

bool AppOrigin::isAppHost(const NSURL& url) {
  return ns::lowercase(url.scheme()) == "http" && ns::lowercase(url.host()) == "app.localhost";
}

bool AppOrigin::isServable(const NSURL& url) {
  return isAppHost(url) && !url.hasUserInfo() && (!url.port() || *url.port() == 80);
}

bool AppOrigin::mayCallBridge(std::string_view origin) {
  return origin == kOrigin;
}
