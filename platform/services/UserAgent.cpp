/*
 * Builds the User-Agent text from the bundle's info dictionary, the current device and the
 * application's locale setting. Nothing is cached, so a changed locale shows in the next call.
 */
#include "platform/services/UserAgent.h"

#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSString.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIDevice.h"

namespace {

// A missing bundle, a missing key and a value that is not a string all give an empty string, which
// the caller uses to choose its fallbacks.
std::string infoString(const NSBundle* bundle, const std::string& key) {
  if (!bundle) return {};
  auto value = bundle->objectForInfoDictionaryKey(key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

namespace UserAgent {

std::string defaultUserAgent() {
  MAIN_THREAD_ONLY();
  auto bundle = NSBundle::mainBundle();
  std::string name = infoString(bundle.get(), "CFBundleDisplayName");
  if (name.empty()) name = infoString(bundle.get(), "CFBundleName");
  std::string shortVersion = infoString(bundle.get(), "CFBundleShortVersionString");
  std::string build = infoString(bundle.get(), "CFBundleVersion");
  std::string version = shortVersion;
  // Short version "2.1" with build "2.1.7" gives "2.1 rv:2.1.7"; with build "2.1" or none it stays
  // "2.1".
  if (shortVersion.empty())
    version = build;
  else if (!build.empty() && build != shortVersion)
    version = ns::format("%@ rv:%@", shortVersion, build);

  auto device = UIDevice::currentDevice();
  std::string locale = UIApplication::sharedApplication()->deviceSettings().localeIdentifier;
  return ns::format("%@ %@ (%@; %@ %@; %@)", name, version, device->model(), device->systemName(),
                    device->systemVersion(), locale);
}

}  // namespace UserAgent
