/*
 * Keeps a process-wide table from class name to delegate factory, filled through registerClass and
 * read by make, which returns null for an unknown name.
 */
#include <map>
#include <mutex>

#include "platform/uikit/UIApplication.h"

namespace {
struct Registry {
  std::mutex mutex;
  std::map<std::string, UIApplicationDelegateRegistry::Factory> factories;
};
Registry& registry() {
  // Built on first use, so another file's static initialiser can register before this file's
  // statics exist.
  static Registry r;
  return r;
}
}  // namespace

// Registering a name again replaces its factory.
void UIApplicationDelegateRegistry::registerClass(const std::string& name, Factory factory) {
  std::lock_guard lock(registry().mutex);
  registry().factories[name] = std::move(factory);
}

Ref<UIApplicationDelegate> UIApplicationDelegateRegistry::make(const std::string& name) {
  Factory factory;
  {
    std::lock_guard lock(registry().mutex);
    auto it = registry().factories.find(name);
    if (it == registry().factories.end()) return nullptr;
    factory = it->second;
  }
  // The factory runs unlocked: a delegate's constructor may well register further classes.
  return factory();
}
