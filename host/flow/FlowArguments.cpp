#include "host/flow/FlowArguments.h"

#include <cmath>

#include "host/flow/FlowVocabulary.h"

namespace flowarguments {

Why noArgument(const FlowNode* arg, const FlowStep& step) {
  if (arg && arg->type != FlowNode::Type::Null)
    return step.name + " takes no argument, not " + arg->describe();
  return std::nullopt;
}

Why onlyFields(const FlowNode& map, std::initializer_list<const char*> allowed,
               const std::string& step) {
  for (const auto& [key, value] : map.fields) {
    bool known = key == "within";
    for (const char* a : allowed) known = known || key == a;
    if (!known) {
      std::string list;
      for (const char* a : allowed) list += std::string(list.empty() ? "" : ", ") + a;
      return step + " has no field \"" + key + "\" (it takes " + (list.empty() ? "none" : list) +
             ")";
    }
  }
  return std::nullopt;
}

Why scalarText(const FlowNode* node, const std::string& what, std::string& out) {
  if (!node || !node->isScalar())
    return what + " must be text, not " + (node ? node->describe() : "nothing");
  if (node->scalar.size() > FlowVocabulary::kMaxTextBytes) return what + " is too long";
  out = node->scalar;
  return std::nullopt;
}

Why textOf(const FlowNode* arg, FlowStep& step, const char* field) {
  if (arg && arg->isMap()) {
    if (auto bad = onlyFields(*arg, {field}, step.name)) return bad;
    return scalarText(arg->field(field), step.name + "'s " + field, step.text);
  }
  if (auto bad = scalarText(arg, step.name, step.text)) return bad;
  if (step.text.empty()) return step.name + " needs a non-empty text";
  return std::nullopt;
}

Why seconds(const FlowNode* node, const std::string& what, double& out) {
  auto value = node ? node->toJSON() : nlohmann::json();
  if (!value.is_number())
    return what + " must be a number of seconds, not " + (node ? node->describe() : "nothing");
  out = value.get<double>();
  if (!std::isfinite(out) || out <= 0 || out > FlowVocabulary::kMaxSeconds)
    return what + " must be more than 0 and at most " +
           std::to_string(static_cast<int>(FlowVocabulary::kMaxSeconds)) + " seconds";
  return std::nullopt;
}

}  // namespace flowarguments
