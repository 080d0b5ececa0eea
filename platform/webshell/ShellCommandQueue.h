#pragma once
// Takes the page's bridge messages, one at a time on the main thread, and calls the plugin
// actions they name. The plugin for a service is the controller's (made once, on first use).
// A call that names no known plugin or action is answered on the page's error callback, so the
// page does not wait for an answer that never comes.
#include <string>

#include "platform/foundation/NSObject.h"
#include "platform/webshell/PluginCommand.h"

class ShellViewController;

class ShellCommandQueue : public NSObject {
 public:
  explicit ShellCommandQueue(WeakRef<ShellViewController> controller);

  // One message as the page's bridge sends it: [callbackId, service, action, arguments].
  // Anything else is dropped with a log line. Called off the main thread, it is posted there.
  void handleBridgeMessage(const std::string& message);
  // Calls the action of the command's service; false when there was none to call.
  bool execute(const PluginCommand& command);

 private:
  WeakRef<ShellViewController> controller_;
};
