#pragma once
// The plugin classes the web shell can make, by class name. The app registers its classes once
// at start (an explicit call, before launch); the plugin configuration maps the page's service
// names to these class names.
#include <functional>
#include <string>

#include "platform/uikit/UIWebView.h"

class ShellPlugin;

class PluginRegistry {
 public:
  // Makes a plugin given the web view it serves (none when the controller has no view yet).
  using Factory = std::function<Ref<ShellPlugin>(Ref<UIWebView> webView)>;

  // A second registration under the same name replaces the first.
  static void registerClass(const std::string& className, Factory factory);
  static void unregisterClass(const std::string& className);
  static bool isRegistered(const std::string& className);
  // A new plugin of the class, or none when the class is unknown.
  static Ref<ShellPlugin> make(const std::string& className, Ref<UIWebView> webView);
};
