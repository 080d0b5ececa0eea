/*
 * Keeps one table of plugin factories for the whole process, guarded by a mutex, and makes plugins
 * from it by class name.
 */
#include "platform/webshell/PluginRegistry.h"

#include <map>
#include <mutex>

#include "platform/webshell/ShellPlugin.h"

namespace {
struct Registry {
  std::mutex mutex;
  std::map<std::string, PluginRegistry::Factory> factories;
};
// Built on first use, so a registration made during static initialisation also finds the table
// ready.
Registry& registry() {
  static Registry instance;
  return instance;
}
}  // namespace

void PluginRegistry::registerClass(const std::string& className, Factory factory) {
  std::lock_guard lock(registry().mutex);
  registry().factories[className] = std::move(factory);
}

void PluginRegistry::unregisterClass(const std::string& className) {
  std::lock_guard lock(registry().mutex);
  registry().factories.erase(className);
}

bool PluginRegistry::isRegistered(const std::string& className) {
  std::lock_guard lock(registry().mutex);
  return registry().factories.count(className) > 0;
}

Ref<ShellPlugin> PluginRegistry::make(const std::string& className, Ref<UIWebView> webView) {
  // Holds a copy, so replacing or unregistering the class while the plugin is being made does not
  // destroy the function that is running.
  Factory factory;
  {
    std::lock_guard lock(registry().mutex);
    auto it = registry().factories.find(className);
    if (it == registry().factories.end()) return nullptr;
    factory = it->second;
  }
  // Called outside the lock: a plugin's constructor may itself ask the registry.
  return factory ? factory(std::move(webView)) : nullptr;
}
