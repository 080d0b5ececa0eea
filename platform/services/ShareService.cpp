#include "platform/services/ShareService.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSString.h"

namespace {
struct ShareState {
  std::mutex mutex;
  std::optional<std::string> appKey;
};
ShareState& state() {
  static ShareState s;
  return s;
}
}  // namespace

void ShareService::setAppKey(const std::string& appKey) {
  std::lock_guard lock(state().mutex);
  state().appKey = appKey;
}

std::optional<std::string> ShareService::appKey() {
  std::lock_guard lock(state().mutex);
  return state().appKey;
}

std::vector<std::string> ShareService::returnSchemes() {
  std::vector<std::string> schemes;
  auto bundle = NSBundle::mainBundle();
  if (!bundle) return schemes;
  // Each target's application returns with a scheme made from this app's registration there.
  if (auto wechat = bundle->stringSettingForKey("WeChatAppId"); wechat && !wechat->empty())
    schemes.push_back(ns::lowercase(*wechat));
  if (auto qq = bundle->stringSettingForKey("QQAppId"); qq && !qq->empty()) {
    schemes.push_back("tencent" + *qq);
    char hex[32];
    std::snprintf(hex, sizeof hex, "qq%08llx", std::strtoull(qq->c_str(), nullptr, 10));
    schemes.push_back(hex);
  }
  if (auto key = appKey(); key && !key->empty()) schemes.push_back("corvelshare" + *key);
  return schemes;
}

bool ShareService::handleOpenURL(const Ref<NSURL>& url) {
  if (!url) return false;
  // Schemes compare without case, as URL schemes do.
  std::string scheme = ns::lowercase(url->scheme());
  auto schemes = returnSchemes();
  return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

void ShareService::reset() {
  std::lock_guard lock(state().mutex);
  state().appKey.reset();
}
