#pragma once
// Text that a dialog shows comes from the page through the app: any bytes, any length. Before it
// reaches a GTK widget it is made into plain, valid UTF-8 of a bounded length. Widgets are only
// ever given it as plain text (never Pango markup, never a mnemonic), so this is all it takes for
// a page's `<b>` or `_x` to show as typed.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

class DialogText {
 public:
  // What stands for cut text.
  static constexpr std::string_view kEllipsis = "\u2026";

  // Invalid UTF-8 (a NUL included) becomes U+FFFD; control characters become U+FFFD too, except
  // newlines and tabs when `multiline` (a one-line field shows a newline as a space). More than
  // `maxChars` characters are cut to maxChars - 1 and end in an ellipsis.
  static std::string plain(std::string_view text, std::size_t maxChars, bool multiline = false);
  // The field `key` of `fields` as plain text; "" when absent or not a string.
  static std::string field(const nlohmann::json& fields, const char* key, std::size_t maxChars,
                           bool multiline = false);
};
