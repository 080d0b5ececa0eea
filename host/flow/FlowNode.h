#pragma once
// A flow file's YAML as the runner reads it: plain values, lists and maps, each with the line it
// starts on, so that every complaint about a step can name its line. Anchors, aliases and tags
// never get this far (FlowYaml refuses them).
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

struct FlowNode {
  enum class Type { Null, Scalar, Sequence, Map };
  Type type = Type::Null;
  int line = 1;                 // 1-based
  std::string scalar;           // Scalar
  bool quoted = false;          // Scalar: written in quotes, so always text
  std::vector<FlowNode> items;  // Sequence
  struct Field;                 // a key and its value (defined below: FlowNode is incomplete here)
  std::vector<Field> fields;    // Map, in the file's order

  bool isScalar() const { return type == Type::Scalar; }
  bool isMap() const { return type == Type::Map; }
  bool isSequence() const { return type == Type::Sequence; }
  // A map's field, or null.
  const FlowNode* field(const std::string& name) const;
  // The value as JSON with YAML's plain-scalar typing (true/false, null, numbers), quoted
  // scalars always text.
  nlohmann::json toJSON() const;
  // A short one-line rendering for messages ("a list", "a map", the scalar's text).
  std::string describe() const;
};

struct FlowNode::Field {
  std::string key;
  FlowNode value;
};
