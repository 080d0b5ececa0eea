/*
 * Turns a plugin's answer into script text for the page. The factories fix the status and message,
 * and both callback strings wrap the same argument object, so success and error differ only in the
 * bridge function they call.
 */
#include "platform/webshell/PluginResult.h"

#include "platform/webshell/JavaScript.h"

PluginResult::PluginResult(int status, nlohmann::json message)
    : status_(status), message_(std::move(message)) {}

Ref<PluginResult> PluginResult::resultWithStatus(int status) {
  // The nullptr becomes a JSON null, which is how a result without a message is stored.
  return std::make_shared<PluginResult>(status, nullptr);
}

Ref<PluginResult> PluginResult::resultWithStatusmessageAsString(int status,
                                                                const std::string& text) {
  return std::make_shared<PluginResult>(status, text);
}

Ref<PluginResult> PluginResult::resultWithStatusmessageAsInt(int status, long long number) {
  return std::make_shared<PluginResult>(status, number);
}

// Status 1 with the integer 5 gives {"status":1,"message":5,"keepCallback":false}. The message key
// is written even when there is no message.
std::string PluginResult::argumentsAsJavaScript() const {
  return "{\"status\":" + std::to_string(status_) + ",\"message\":" + jsLiteral(message_) +
         ",\"keepCallback\":" + (keepCallback_ ? "true" : "false") + "}";
}

std::string PluginResult::toSuccessCallbackString(const std::string& callbackId) const {
  return "shell.callbackSuccess(" + jsStringLiteral(callbackId) + "," + argumentsAsJavaScript() +
         ");";
}

std::string PluginResult::toErrorCallbackString(const std::string& callbackId) const {
  return "shell.callbackError(" + jsStringLiteral(callbackId) + "," + argumentsAsJavaScript() +
         ");";
}

std::string PluginResult::description() const {
  return argumentsAsJavaScript();
}
