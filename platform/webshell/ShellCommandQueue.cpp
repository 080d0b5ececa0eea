#include "platform/webshell/ShellCommandQueue.h"

#include <exception>
#include <optional>
#include <vector>

#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"
#include "platform/webshell/ShellPlugin.h"
#include "platform/webshell/ShellViewController.h"

namespace {

constexpr std::size_t kLoggedMessageLength = 200;

// The older calling form's arguments: the first dictionary taken out as the options, then the
// callback id, when the command has one, in front. Everything else keeps its order, nulls too.
// "INVALID" is a callback id here: the actions of this form take position 0 out as the id.
std::vector<nlohmann::json> withDictArguments(const PluginCommand& command,
                                              std::optional<nlohmann::json>& options) {
  std::vector<nlohmann::json> arguments;
  arguments.reserve(command.arguments().size() + 1);
  if (!command.callbackId().empty()) arguments.emplace_back(command.callbackId());
  for (const auto& argument : command.arguments()) {
    if (!options && argument.is_object()) {
      options = argument;
      continue;
    }
    arguments.push_back(argument);
  }
  return arguments;
}

}  // namespace

ShellCommandQueue::ShellCommandQueue(WeakRef<ShellViewController> controller)
    : controller_(std::move(controller)) {}

void ShellCommandQueue::handleBridgeMessage(const std::string& message) {
  if (!RunLoop::main().isMainThread()) {
    auto weak = std::weak_ptr<ShellCommandQueue>(self<ShellCommandQueue>());
    RunLoop::main().post([weak, message] {
      if (auto queue = weak.lock()) queue->handleBridgeMessage(message);
    });
    return;
  }
  std::string why;
  auto command = PluginCommand::commandFromBridgeMessage(message, &why);
  if (!command) {
    NSLog("Dropped a bridge message (%@): %@", why, ns::abbreviated(message, kLoggedMessageLength));
    return;
  }
  // The message is handled while the page still shows the document that sent it: its answers
  // are for that document.
  if (auto controller = controller_.lock(); controller && command->hasCallback())
    if (const auto& view = controller->webView())
      controller->commandDelegate()->noteCallbackDocument(command->callbackId(),
                                                          view->documentIdentifier());
  execute(*command);
}

bool ShellCommandQueue::execute(const PluginCommand& command) {
  auto controller = controller_.lock();
  if (!controller) return false;
  auto delegate = controller->commandDelegate();
  auto fail = [&](int status, const std::string& text) {
    NSLog("%@", text);
    delegate->sendPluginResultcallbackId(
        PluginResult::resultWithStatusmessageAsString(status, text), command.callbackId());
    return false;
  };

  auto plugin = controller->getCommandInstance(command.className());
  if (!plugin) {
    return fail(
        CommandStatusClassNotFound,
        ns::format("Class not found: no plugin serves the service %@", command.className()));
  }
  // Copies: an action may register or replace actions of its plugin while it runs.
  ShellPlugin::WithDictAction withDict;
  ShellPlugin::Action action;
  if (const auto* found = plugin->withDictActionNamed(command.methodName())) {
    withDict = *found;
  } else if (const auto* plain = plugin->actionNamed(command.methodName())) {
    action = *plain;
  }
  if (!withDict && !action) {
    return fail(CommandStatusInvalidAction,
                ns::format("Method not defined: %@.%@", command.className(), command.methodName()));
  }
  try {
    if (withDict) {
      std::optional<nlohmann::json> options;
      auto arguments = withDictArguments(command, options);
      withDict(arguments, options ? &*options : nullptr);
    } else {
      action(command);
    }
  } catch (const std::exception& error) {
    // A plugin's mistake must not take the app down; the page hears of it like of a bad call.
    return fail(CommandStatusError, ns::format("Exception in %@.%@: %@", command.className(),
                                               command.methodName(), error.what()));
  }
  return true;
}
