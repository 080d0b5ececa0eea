/*
 * Pairs class names with lambdas that build the objects, one for the delegate and three for
 * plugins, so a caller holding just a name needs no header of the class.
 */
#include "Classes/AppRegistration.h"

#include "Classes/AppDelegate.h"
#include "platform/uikit/UIApplication.h"
#include "platform/webshell/PluginRegistry.h"
#include "plugins/LocalNotification.h"
#include "plugins/NotificationPlugin.h"
#include "plugins/SMSMsgPlugin.h"

void registerAppClasses() {
  // The string is the lookup key, independent of the C++ type's name: renaming the class must
  // leave it unchanged.
  UIApplicationDelegateRegistry::registerClass("AppDelegate",
                                               [] { return std::make_shared<AppDelegate>(); });
  PluginRegistry::registerClass("LocalNotification", [](Ref<UIWebView> webView) {
    return std::make_shared<LocalNotification>(std::move(webView));
  });
  // The class's own start, as a class is loaded before the program's entry runs.
  LocalNotification::load();
  PluginRegistry::registerClass("NotificationPlugin", [](Ref<UIWebView> webView) {
    return std::make_shared<NotificationPlugin>(std::move(webView));
  });
  PluginRegistry::registerClass("SMSMsgPlugin", [](Ref<UIWebView> webView) {
    // The lambda has its own reference to the web view, so it can be moved on into the plugin.
    return std::make_shared<SMSMsgPlugin>(std::move(webView));
  });
}
