#pragma once
// JSON text from outside (a page, a panel, the console, the browser, a server, a file) is parsed
// here, never with the library directly: whatever later walks a value (a dump, a copy, a
// comparison) recurses once a level, so a value nested a hundred thousand deep would run the
// stack out on its first walk. The depth is checked on the text before the parser builds anything.
#include <nlohmann/json.hpp>
#include <string_view>

namespace ns {

// Deeper nesting than any message of ours needs, and shallow enough for every recursive walk.
constexpr int kMaxJSONDepth = 64;

// The levels of arrays and objects the text opens at its deepest (0 for a lone scalar), counting
// up to `stopAbove` + 1 at most; brackets inside strings (escapes included) do not count.
int JSONNestingDepth(std::string_view text, int stopAbove = kMaxJSONDepth);

// The value, or a discarded one (`is_discarded()`) when the text is not JSON or nests deeper than
// `maxDepth` levels. Never throws.
nlohmann::json parseJSON(std::string_view text, int maxDepth = kMaxJSONDepth);

}  // namespace ns
