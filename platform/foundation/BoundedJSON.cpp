#include "platform/foundation/BoundedJSON.h"

namespace ns {

int JSONNestingDepth(std::string_view text, int stopAbove) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // An escape's next byte is never a closing quote; \uXXXX holds no quote or bracket either.
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > stopAbove) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Unbalanced closers make the text malformed; the parser says so.
      --depth;
    }
  }
  return deepest;
}

nlohmann::json parseJSON(std::string_view text, int maxDepth) {
  if (JSONNestingDepth(text, maxDepth) > maxDepth)
    return nlohmann::json(nlohmann::json::value_t::discarded);
  try {
    return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  } catch (const std::exception&) {
    // Not thrown with exceptions turned off, but an allocation can still fail on a huge text.
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
}

}  // namespace ns
