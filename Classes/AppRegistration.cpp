#include "Classes/AppRegistration.h"

#include "Classes/AppDelegate.h"
#include "platform/uikit/UIApplication.h"

void registerAppClasses() {
  UIApplicationDelegateRegistry::registerClass("AppDelegate",
                                               [] { return std::make_shared<AppDelegate>(); });
}
