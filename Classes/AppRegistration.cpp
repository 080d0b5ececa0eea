#include "Classes/AppRegistration.h"

#include "Classes/AppDelegate.h"
#include "platform/uikit/UIApplication.h"
#include "platform/webshell/PluginRegistry.h"
#include "plugins/LocalNotification.h"

void registerAppClasses() {
  UIApplicationDelegateRegistry::registerClass("AppDelegate",
                                               [] { return std::make_shared<AppDelegate>(); });
  PluginRegistry::registerClass("LocalNotification", [](Ref<UIWebView> webView) {
    return std::make_shared<LocalNotification>(std::move(webView));
  });
  // The class's own start, as a class is loaded before the program's entry runs.
  LocalNotification::load();
}
