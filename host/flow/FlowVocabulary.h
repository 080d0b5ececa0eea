#pragma once
// The words a flow is written in: one row a step, from its name to the function that checks its
// argument and makes the FlowStep. Adding a step is a row and a function.
#include <optional>
#include <string>
#include <vector>

#include "host/flow/FlowNode.h"
#include "host/flow/FlowStep.h"

class FlowVocabulary {
 public:
  // Bounds of what a step may ask for: a flow waits minutes at most, and a pattern is short
  // enough that compiling it costs nothing.
  static constexpr double kMaxSeconds = 600;
  static constexpr std::size_t kMaxPatternBytes = 1024;
  static constexpr std::size_t kMaxTextBytes = 64 * 1024;
  // A store's version and page address, as the lookup service lists them.
  static constexpr std::size_t kMaxStoreVersionBytes = 256;
  static constexpr std::size_t kMaxStoreURLBytes = 4096;

  // The step written as `node` (a list item of the flow), or the one-line reason it is not one.
  static std::optional<std::string> make(const FlowNode& node, FlowStep& step);
  static std::vector<std::string> names();
  // The share service's target for what a person reads on the sheet ("微信好友"), or the
  // target's own name as it is.
  static std::string shareTarget(const std::string& shown);
};
