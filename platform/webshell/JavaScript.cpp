#include "platform/webshell/JavaScript.h"

namespace ns {

std::string jsLiteral(const nlohmann::json& value) {
  // JSON text is a JavaScript expression; strings are the only place where '<', '>', '&' or the
  // two line separators can appear in it, so escaping them there keeps the text the same value.
  const std::string json = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(json.size() + 16);
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string jsStringLiteral(std::string_view text) {
  return jsLiteral(nlohmann::json(text));
}

}  // namespace ns
