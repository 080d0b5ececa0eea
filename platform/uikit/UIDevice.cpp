/*
 * Answers each question from the shared application's current settings, so a change shows on the
 * next call. Every getter fetches them separately, so two answers may come from either side of a
 * change.
 */
#include "platform/uikit/UIDevice.h"

#include "platform/uikit/UIApplication.h"

Ref<UIDevice> UIDevice::currentDevice() {
  // Stateless: it reads the current device settings each time.
  static const Ref<UIDevice> device = std::make_shared<UIDevice>();
  return device;
}

std::string UIDevice::systemVersion() const {
  return UIApplication::sharedApplication()->deviceSettings().systemVersion;
}
std::string UIDevice::systemName() const {
  return UIApplication::sharedApplication()->deviceSettings().systemName;
}
std::string UIDevice::model() const {
  return UIApplication::sharedApplication()->deviceSettings().model;
}
std::string UIDevice::name() const {
  return UIApplication::sharedApplication()->deviceSettings().name;
}
