#pragma once
// The page side of the bridge in WebKit: two user scripts for the top frame only. In the page's
// own world, the binding the page calls (window.__shellBridge, as shell.js expects), which hands
// the call to the bridge's world as a DOM event on the document; in an isolated world of the
// engine's (where the page's scripts cannot reach), the relay that takes the event only while the
// document's origin may call native code and posts it to the engine's message handler. A frame
// has neither, so no frame's call reaches the handler; the handler itself exists only in the
// isolated world.
//
// Each top document names itself with a random token fixed before its own scripts run (a
// non-writable window.__shellDocument): every call carries it, and answers meant for that
// document run only where it is the same.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/AppOrigin.h"

namespace BridgeScripts {

inline constexpr const char* kWorld = "corvel-bridge";
inline constexpr const char* kHandler = "corvelBridge";
// A call's payload past this is refused (in the relay and again in the engine).
inline constexpr std::size_t kMaxMessage = 32u << 20;

// The page world's script: the binding, and `pageScript` for the top documents of the extra
// bridge origins (the app's own pages load shell.js themselves).
std::string pageWorldScript(const std::string& bindingName, const AppOrigin::Origins& extraOrigins,
                            const std::string& pageScript);
// The isolated world's relay, for the app's origin and the extra ones.
std::string relayScript(const AppOrigin::Origins& extraOrigins);

// A message the relay posted: the sending document's token and the page's text.
struct Message {
  std::string token;
  std::string payload;
};
// None for anything but the relay's form (a token of 8 to 64 letters, digits and dashes, then the
// page's text), or past kMaxMessage.
std::optional<Message> parse(std::string_view text);

// `script` wrapped to run only in the document of `token`.
std::string inDocument(const std::string& script, const std::string& token);

}  // namespace BridgeScripts
