#pragma once
// The base of the page's native plugins. A plugin is made once per controller, given the web view,
// and registers its actions by name in its constructor:
//
//   registerAction("addNotification", [this](const PluginCommand& command) { ... });
//   registerWithDictAction("print", [this](std::vector<nlohmann::json>& arguments,
//                                           const nlohmann::json* options) { ... });
//
// The second kind is the older calling form. Its arguments are a new array of the command's
// arguments with the first dictionary taken out (that dictionary is `options`, nullptr when
// there is none) and the callback id, when the command has one, put in front at position 0.
// The array is the action's own to change. When a plugin registers both kinds under one name,
// the older form is called.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/NSObject.h"
#include "platform/uikit/UIWebView.h"
#include "platform/webshell/PluginCommand.h"
#include "platform/webshell/ShellCommandDelegate.h"

class ShellViewController;

class ShellPlugin : public NSObject {
 public:
  using Action = std::function<void(const PluginCommand& command)>;
  using WithDictAction =
      std::function<void(std::vector<nlohmann::json>& arguments, const nlohmann::json* options)>;

  // The plain initializer makes a plugin without a web view.
  explicit ShellPlugin(Ref<UIWebView> webView = nullptr);
  ~ShellPlugin() override = default;
  ShellPlugin(const ShellPlugin&) = delete;
  ShellPlugin& operator=(const ShellPlugin&) = delete;

  const Ref<UIWebView>& webView() const { return webView_; }
  // The controller that shows the web view; none for a plugin made outside a controller.
  Ref<ShellViewController> viewController() const;
  const Ref<ShellCommandDelegate>& commandDelegate() const { return commandDelegate_; }
  // Set by the controller right after it makes the plugin, before pluginInitialize().
  void setViewController(WeakRef<ShellViewController> controller);
  void setCommandDelegate(Ref<ShellCommandDelegate> delegate);

  // Runs once the plugin has its controller and command delegate.
  virtual void pluginInitialize() {}
  // A new page starts loading in the web view: drop what belonged to the old one.
  virtual void onReset() {}

  void registerAction(const std::string& name, Action action);
  void registerWithDictAction(const std::string& name, WithDictAction action);
  // The registered action, or nullptr.
  const Action* actionNamed(const std::string& name) const;
  const WithDictAction* withDictActionNamed(const std::string& name) const;
  // The names of the registered actions of both kinds, each once, in order.
  std::vector<std::string> actionNames() const;

 private:
  Ref<UIWebView> webView_;
  WeakRef<ShellViewController> viewController_;
  Ref<ShellCommandDelegate> commandDelegate_;
  std::map<std::string, Action> actions_;
  std::map<std::string, WithDictAction> withDictActions_;
};
