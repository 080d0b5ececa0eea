#pragma once
// Values placed into scripts that run in the page. Every text goes in as a string literal, never
// pasted raw, so no value can end the literal, close the surrounding <script> element or break
// the line in engines that treat U+2028/U+2029 as line ends.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace ns {

// A double-quoted JavaScript string literal holding the text (invalid UTF-8 becomes U+FFFD).
std::string jsStringLiteral(std::string_view text);
// A JavaScript literal for a script value (null, boolean, number, string, array or object).
std::string jsLiteral(const nlohmann::json& value);

}  // namespace ns

using ns::jsLiteral;
using ns::jsStringLiteral;
