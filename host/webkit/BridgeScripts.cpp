#include "host/webkit/BridgeScripts.h"

#include <nlohmann/json.hpp>

namespace BridgeScripts {

namespace {

std::string jsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

bool isTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

}  // namespace

std::string pageWorldScript(const std::string& bindingName, const AppOrigin::Origins& extraOrigins,
                            const std::string& pageScript) {
  // What the binding uses is taken before the page's scripts run, so that a page that replaces
  // dispatchEvent or CustomEvent later does not change where its calls go.
  std::string script =
      "(function(){\n"
      "if (window.top !== window) return;\n"
      "var dispatch = EventTarget.prototype.dispatchEvent, Made = CustomEvent, doc = document;\n"
      "var token = (window.crypto && crypto.randomUUID) ? crypto.randomUUID()\n"
      "    : (Math.random().toString(16).slice(2) + Date.now().toString(16));\n"
      "Object.defineProperty(window, '__shellDocument', {value: token});\n"
      "Object.defineProperty(window, " +
      jsonText(bindingName) +
      ", {value: function (text) {\n"
      "  dispatch.call(doc, new Made('corvel-bridge', {detail: token + '\\n' + String(text)}));\n"
      "}});\n";
  if (!extraOrigins.empty() && !pageScript.empty())
    script += "if (" + jsonText(extraOrigins) + ".indexOf(location.origin) >= 0) {\n" + pageScript +
              "\n}\n";
  return script + "})();";
}

std::string relayScript(const AppOrigin::Origins& extraOrigins) {
  nlohmann::json origins = extraOrigins;
  origins.push_back(AppOrigin::kOrigin);
  return "(function(){\n"
         "if (window.top !== window) return;\n"
         "var allowed = " +
         jsonText(origins) +
         ";\n"
         "var handler = window.webkit.messageHandlers." +
         kHandler +
         ";\n"
         "document.addEventListener('corvel-bridge', function (event) {\n"
         "  var text = event.detail;\n"
         "  if (typeof text !== 'string' || text.length > " +
         std::to_string(kMaxMessage) +
         ") return;\n"
         "  if (allowed.indexOf(location.origin) < 0) return;\n"
         "  handler.postMessage(text);\n"
         "}, true);\n"
         "})();";
}

std::optional<Message> parse(std::string_view text) {
  if (text.size() > kMaxMessage + 65) return std::nullopt;
  auto newline = text.find('\n');
  if (newline == std::string_view::npos || newline < 8 || newline > 64) return std::nullopt;
  for (std::size_t i = 0; i < newline; ++i)
    if (!isTokenChar(text[i])) return std::nullopt;
  return Message{std::string(text.substr(0, newline)), std::string(text.substr(newline + 1))};
}

std::string inDocument(const std::string& script, const std::string& token) {
  return "if (window.__shellDocument === " + jsonText(token) + ") {\n" + script + "\n}";
}

}  // namespace BridgeScripts
