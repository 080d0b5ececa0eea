#pragma once
// Reads a flow file's text into FlowNodes. The text is outside input: its size, nesting and
// number of values are bounded, and anchors and aliases (the way a small file expands into a
// huge one) are refused outright, so no input makes this slow or deep. Errors name the line.
#include <string>
#include <string_view>

#include "host/flow/FlowNode.h"
#include "platform/foundation/Result.h"

class FlowYaml {
 public:
  static constexpr std::size_t kMaxBytes = 1024 * 1024;
  static constexpr int kMaxDepth = 16;
  static constexpr std::size_t kMaxNodes = 100000;

  // The document's root, or "LINE: reason".
  static Result<FlowNode> read(std::string_view text);
};
