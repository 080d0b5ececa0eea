#pragma once
// The scripts a flow runs in the page to find what a person sees.
#include <string>

namespace FlowPageScript {
// Finds the element showing `text` (its visible text, value, label or aria-label; an exact
// match before a partial one, the innermost one). With `scroll`, scrolls it into view and
// answers its centre as {"x":..,"y":..} in viewport pixels; without, answers "1" when there is
// one and "0" when not. Answers "" when none is shown.
std::string find(const std::string& text, bool scroll);
// `script`'s value as "true"/"false"; a throw is its message.
std::string truth(const std::string& script);
}  // namespace FlowPageScript
