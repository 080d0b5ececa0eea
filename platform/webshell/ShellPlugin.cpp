#include "platform/webshell/ShellPlugin.h"

#include <set>

#include "platform/webshell/ShellViewController.h"

ShellPlugin::ShellPlugin(Ref<UIWebView> webView) : webView_(std::move(webView)) {}

Ref<ShellViewController> ShellPlugin::viewController() const {
  return viewController_.lock();
}

void ShellPlugin::setViewController(WeakRef<ShellViewController> controller) {
  viewController_ = std::move(controller);
}

void ShellPlugin::setCommandDelegate(Ref<ShellCommandDelegate> delegate) {
  commandDelegate_ = std::move(delegate);
}

void ShellPlugin::registerAction(const std::string& name, Action action) {
  // Registering a name again replaces the earlier action.
  actions_[name] = std::move(action);
}

void ShellPlugin::registerWithDictAction(const std::string& name, WithDictAction action) {
  withDictActions_[name] = std::move(action);
}

const ShellPlugin::Action* ShellPlugin::actionNamed(const std::string& name) const {
  auto it = actions_.find(name);
  // An empty function counts as not registered, so a caller never gets one to call. The pointer
  // leads into the map: registering the same name again changes what it points to.
  return it == actions_.end() || !it->second ? nullptr : &it->second;
}

std::vector<std::string> ShellPlugin::actionNames() const {
  std::set<std::string> names;
  for (const auto& [name, action] : actions_)
    if (action) names.insert(name);
  for (const auto& [name, action] : withDictActions_)
    if (action) names.insert(name);
  return {names.begin(), names.end()};
}

const ShellPlugin::WithDictAction* ShellPlugin::withDictActionNamed(const std::string& name) const {
  auto it = withDictActions_.find(name);
  return it == withDictActions_.end() || !it->second ? nullptr : &it->second;
}
