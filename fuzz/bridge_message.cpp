// The bridge message decoder on any text a page can send: a call or a refusal with its reason.
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/JSONBytes.h"
#include "platform/webshell/PluginCommand.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietLog();
  std::string why;
  auto command = PluginCommand::commandFromBridgeMessage(fuzz::bytes(data, size), &why);
  if (!command) {
    fuzz::require(!why.empty(), "a refused message has no reason");
    return 0;
  }
  fuzz::require(command->arguments().is_array(), "the arguments are not an array");
  fuzz::require(!command->className().empty() && !command->methodName().empty(),
                "a call without a service or an action");
  fuzz::require(command->argumentAtIndex(command->arguments().size()).is_null(),
                "an argument past the end is not null");
  // Plugins log and echo what they were given; page strings need not be valid UTF-8.
  for (std::size_t i = 0; i < command->arguments().size(); ++i)
    (void)ns::displayJSON(command->argumentAtIndex(i));
  (void)ns::displayJSON(command->callbackId());
  return 0;
}
