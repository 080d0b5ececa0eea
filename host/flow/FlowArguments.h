#pragma once
// The checks that the steps' builders share: a step's argument is outside input, each of its
// values is checked for its form and bound, and a refusal says which step and field it was.
#include <initializer_list>
#include <optional>
#include <string>

#include "host/flow/FlowNode.h"
#include "host/flow/FlowStep.h"

namespace flowarguments {

// Empty when the value is right, else the one-line reason.
using Why = std::optional<std::string>;

// The step is a bare word.
Why noArgument(const FlowNode* arg, const FlowStep& step);
// Only the named fields (and `within`) may appear in a step's map.
Why onlyFields(const FlowNode& map, std::initializer_list<const char*> allowed,
               const std::string& step);
// A scalar's text as written, at most FlowVocabulary::kMaxTextBytes.
Why scalarText(const FlowNode* node, const std::string& what, std::string& out);
// The step's text: the argument itself (not empty), or its map's `field`.
Why textOf(const FlowNode* arg, FlowStep& step, const char* field);
// A number of seconds, more than 0 and at most FlowVocabulary::kMaxSeconds.
Why seconds(const FlowNode* node, const std::string& what, double& out);

}  // namespace flowarguments
