// The bridge message decoder on any text a page can send: a call or a refusal with its reason.
#include <algorithm>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/foundation/BoundedJSON.h"
#include "platform/foundation/JSONBytes.h"
#include "platform/webshell/PluginCommand.h"

namespace {

// The levels of a value, measured without recursion, since recursion is what the bound protects.
int depthOf(const nlohmann::json& value) {
  int deepest = 0;
  std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [at, depth] = pending.back();
    pending.pop_back();
    if (!at->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *at) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietLog();
  std::string why;
  auto command = PluginCommand::commandFromBridgeMessage(fuzz::bytes(data, size), &why);
  if (!command) {
    fuzz::require(!why.empty(), "a refused message has no reason");
    return 0;
  }
  fuzz::require(command->arguments().is_array(), "the arguments are not an array");
  // What plugins walk recursively is never deeper than the bound.
  fuzz::require(depthOf(command->arguments()) < ns::kMaxJSONDepth, "a call nested past the bound");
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
