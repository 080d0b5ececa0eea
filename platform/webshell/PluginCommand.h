#pragma once
// One script call into a plugin: the page's arguments, the id of its callbacks, the service and
// the action. Bridge messages are the JSON text [callbackId, service, action, arguments].
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

class PluginCommand {
 public:
  // The callback id of a call that gave no callbacks: no answer reaches the page for it.
  static constexpr const char* kInvalidCallbackId = "INVALID";

  PluginCommand(nlohmann::json arguments, std::string callbackId, std::string className,
                std::string methodName);

  // Decodes one bridge message; none (with the reason in *why) when it is not a well-formed call.
  static std::optional<PluginCommand> commandFromBridgeMessage(std::string_view text,
                                                               std::string* why = nullptr);

  // Always an array.
  const nlohmann::json& arguments() const { return arguments_; }
  const std::string& callbackId() const { return callbackId_; }
  const std::string& className() const { return className_; }
  const std::string& methodName() const { return methodName_; }
  // The argument at index, or null when there are fewer arguments.
  nlohmann::json argumentAtIndex(std::size_t index) const;
  // Whether the page waits for an answer under this id.
  bool hasCallback() const { return !callbackId_.empty() && callbackId_ != kInvalidCallbackId; }

 private:
  nlohmann::json arguments_;
  std::string callbackId_;
  std::string className_;
  std::string methodName_;
};
