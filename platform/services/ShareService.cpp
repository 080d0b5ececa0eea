/*
 * Keeps the share service's settings in one mutex-guarded, process-wide state and decides whether
 * an incoming URL belongs to it. The configuration calls all go through configure(), which
 * replaces a platform's registration and counts it. Presenting a sheet records its key, then hands
 * text, image and targets to a ShareSheetViewController, which later comes back here for target
 * names and the log switch. URL handling doesn't consult those registrations: it builds the
 * schemes afresh from bundle settings plus the application key set at run time.
 */
#include "platform/services/ShareService.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSString.h"
#include "platform/services/ShareSheetViewController.h"

namespace {

struct ShareState {
  // Guards every member below. It is not recursive, so code holding it must not call appKey(),
  // isLogEnabled() or another function that locks it again.
  std::mutex mutex;
  std::optional<std::string> appKey;
  std::optional<std::string> lastSheetAppKey;
  std::map<std::string, ShareService::Registration> registrations;
  bool logEnabled = false;
};
// Built on first use, which C++ makes thread-safe, so callers in other files don't depend on
// static initialization order.
ShareState& state() {
  static ShareState s;
  return s;
}

// Read in both directions, by identifierOfTarget and targetWithIdentifier, so each target and each
// name may appear once only. The sheet sends these names to the screen and matches the answer
// against them.
constexpr std::array<std::pair<ShareTarget, const char*>, 10> kIdentifiers = {{
    {ShareTarget::SinaWeibo, "sinaweibo"},
    {ShareTarget::TencentWeibo, "tencentweibo"},
    {ShareTarget::WeChatSession, "wechatsession"},
    {ShareTarget::WeChatTimeline, "wechattimeline"},
    {ShareTarget::Qzone, "qzone"},
    {ShareTarget::QQ, "qq"},
    {ShareTarget::Renren, "renren"},
    {ShareTarget::Douban, "douban"},
    {ShareTarget::Email, "email"},
    {ShareTarget::SMS, "sms"},
}};

// Replaces the platform's registration, counting the configurations.
void configure(const std::string& platform, ShareService::Registration registration) {
  std::lock_guard lock(state().mutex);
  // A platform seen for the first time gets an empty slot with count 0, so its first configuration
  // stores 1 and the next 2. The old count must be read before the slot is overwritten.
  auto& slot = state().registrations[platform];
  registration.configurations = slot.configurations + 1;
  slot = std::move(registration);
}

}  // namespace

void ShareService::setAppKey(const std::string& appKey) {
  MAIN_THREAD_ONLY();
  std::lock_guard lock(state().mutex);
  state().appKey = appKey;
}

std::optional<std::string> ShareService::appKey() {
  std::lock_guard lock(state().mutex);
  return state().appKey;
}

void ShareService::registerWeChat(const std::string& appId, std::optional<std::string> linkURL) {
  MAIN_THREAD_ONLY();
  // Members not named here take their defaults, so a repeated registration keeps nothing of the
  // earlier one except the count.
  configure("wechat", {.appId = appId, .url = std::move(linkURL)});
}

void ShareService::registerQQ(const std::string& appId, const std::string& appKey,
                              std::optional<std::string> linkURL) {
  MAIN_THREAD_ONLY();
  configure("qq", {.appId = appId, .appKey = appKey, .url = std::move(linkURL)});
}

void ShareService::enableSinaWeiboSSO(std::optional<std::string> redirectURL) {
  MAIN_THREAD_ONLY();
  configure("sinaweibo", {.url = std::move(redirectURL), .singleSignOn = true});
}

void ShareService::enableTencentWeiboSSO(std::optional<std::string> redirectURL) {
  MAIN_THREAD_ONLY();
  configure("tencentweibo", {.url = std::move(redirectURL), .singleSignOn = true});
}

void ShareService::enableRenrenSSO() {
  MAIN_THREAD_ONLY();
  configure("renren", {.singleSignOn = true});
}

// Returns a copy, which stays valid after the lock is released even if the platform is configured
// again. None means the platform was not configured since the last reset.
std::optional<ShareService::Registration> ShareService::registration(const std::string& platform) {
  std::lock_guard lock(state().mutex);
  auto it = state().registrations.find(platform);
  if (it == state().registrations.end()) return std::nullopt;
  return it->second;
}

bool ShareService::presentShareSheet(const Ref<UIViewController>& controller,
                                     const std::string& appKey, std::optional<std::string> text,
                                     Ref<UIImage> image, const std::vector<ShareTarget>& targets) {
  MAIN_THREAD_ONLY();
  if (!controller) {
    NSLog("ShareService: no view controller to present the share sheet over");
    return false;
  }
  if (controller->presentedViewController()) {
    NSLog("ShareService: the view controller already presents something; no share sheet");
    return false;
  }
  {
    // The lock ends with this block, before any controller code runs; the sheet itself takes the
    // same mutex through isLogEnabled() when it is answered.
    std::lock_guard lock(state().mutex);
    state().lastSheetAppKey = appKey;
  }
  auto sheet =
      std::make_shared<ShareSheetViewController>(std::move(text), std::move(image), targets);
  controller->presentViewControlleranimatedcompletion(sheet, true, nullptr);
  // Presentation may not take effect, so the answer comes from what the controller now presents.
  // The key recorded above stays recorded either way.
  return controller->presentedViewController() == sheet;
}

std::optional<std::string> ShareService::lastSheetAppKey() {
  std::lock_guard lock(state().mutex);
  return state().lastSheetAppKey;
}

void ShareService::setLogEnabled(bool enabled) {
  std::lock_guard lock(state().mutex);
  state().logEnabled = enabled;
}

bool ShareService::isLogEnabled() {
  std::lock_guard lock(state().mutex);
  return state().logEnabled;
}

// A value outside the table gives an empty string.
std::string ShareService::identifierOfTarget(ShareTarget target) {
  for (const auto& [t, name] : kIdentifiers)
    if (t == target) return name;
  return "";
}

std::optional<ShareTarget> ShareService::targetWithIdentifier(const std::string& identifier) {
  for (const auto& [t, name] : kIdentifiers)
    if (identifier == name) return t;
  return std::nullopt;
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
    // The number is read as decimal and written in lowercase hex, padded to at least eight digits:
    // "100" is 64 in hex and gives "qq00000064". Larger values simply take more digits.
    std::snprintf(hex, sizeof hex, "qq%08llx", std::strtoull(qq->c_str(), nullptr, 10));
    schemes.push_back(hex);
  }
  // appKey() locks the state itself, so returnSchemes() must be called without the mutex held.
  if (auto key = appKey(); key && !key->empty()) schemes.push_back("corvelshare" + *key);
  return schemes;
}

bool ShareService::handleOpenURL(const Ref<NSURL>& url) {
  MAIN_THREAD_ONLY();
  if (!url) return false;
  // Schemes compare without case, as URL schemes do.
  std::string scheme = ns::lowercase(url->scheme());
  auto schemes = returnSchemes();
  // Only the scheme is examined; the rest of the URL is neither read nor acted on here.
  return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

// Clearing the registrations also restarts their configuration counts.
void ShareService::reset() {
  std::lock_guard lock(state().mutex);
  state().appKey.reset();
  state().lastSheetAppKey.reset();
  state().registrations.clear();
  state().logEnabled = false;
}
