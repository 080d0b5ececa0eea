/*
 * Decodes bridge messages into plugin calls, checking the whole shape before building a command.
 * The first failed check supplies the reason, and the array and size checks come first because the
 * later ones index into the message.
 */
#include "platform/webshell/PluginCommand.h"

#include "platform/foundation/BoundedJSON.h"

// Arguments of any other shape become an empty array, so the index check in argumentAtIndex can
// rely on having an array.
PluginCommand::PluginCommand(nlohmann::json arguments, std::string callbackId,
                             std::string className, std::string methodName)
    : arguments_(arguments.is_array() ? std::move(arguments) : nlohmann::json::array()),
      callbackId_(std::move(callbackId)),
      className_(std::move(className)),
      methodName_(std::move(methodName)) {}

std::optional<PluginCommand> PluginCommand::commandFromBridgeMessage(std::string_view text,
                                                                     std::string* why) {
  auto fail = [why](const char* reason) -> std::optional<PluginCommand> {
    if (why) *why = reason;
    return std::nullopt;
  };
  nlohmann::json message = ns::parseJSON(text);
  if (message.is_discarded()) return fail("not JSON");
  if (!message.is_array()) return fail("not an array");
  if (message.size() != 4) return fail("not four elements");
  // An empty callback id passes, unlike an empty service or action; hasCallback then answers
  // false.
  if (!message[0].is_string()) return fail("callback id is not a string");
  // The type is tested first because get_ref throws when the value is not a string.
  if (!message[1].is_string() || message[1].get_ref<const std::string&>().empty())
    return fail("service is not a name");
  if (!message[2].is_string() || message[2].get_ref<const std::string&>().empty())
    return fail("action is not a name");
  if (!message[3].is_array()) return fail("arguments are not an array");
  return PluginCommand(std::move(message[3]), message[0].get<std::string>(),
                       message[1].get<std::string>(), message[2].get<std::string>());
}

// With two arguments, index 1 gives the second and index 2 gives null, so a caller cannot tell a
// missing argument from an explicit null.
nlohmann::json PluginCommand::argumentAtIndex(std::size_t index) const {
  return index < arguments_.size() ? arguments_[index] : nlohmann::json();
}
