#include "host/flow/FlowYaml.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <cmath>
#include <sstream>

#include "host/flow/FlowText.h"
#include "platform/foundation/JSONBytes.h"
#include "platform/foundation/TextEncoding.h"

namespace {

// Not derived from std::exception, so it needs its own catch in read. The line counts from 1,
// while the parser's marks count from 0.
struct Refusal {
  int line;
  std::string why;
};

// Builds the tree from the parser's events; nothing of yaml-cpp's own node graph is made, so an
// alias is seen (and refused) before anything could expand it.
class TreeBuilder : public YAML::EventHandler {
 public:
  FlowNode root;
  bool sawDocument = false;

  void OnDocumentStart(const YAML::Mark& mark) override {
    if (sawDocument) throw Refusal{mark.line + 1, "a flow file holds one YAML document"};
    sawDocument = true;
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    refuseAnchor(mark, anchor);
    add(FlowNode{FlowNode::Type::Null, mark.line + 1}, mark);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override {
    throw Refusal{mark.line + 1, "YAML aliases (*name) are not accepted in a flow"};
  }
  void OnAnchor(const YAML::Mark& mark, const std::string&) override {
    throw Refusal{mark.line + 1, "YAML anchors (&name) are not accepted in a flow"};
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    refuseAnchor(mark, anchor);
    refuseTag(mark, tag);
    if (!ns::isUTF8(value)) throw Refusal{mark.line + 1, "text that is not UTF-8"};
    FlowNode node{FlowNode::Type::Scalar, mark.line + 1};
    node.scalar = value;
    // The parser reports "!" for a quoted scalar and "?" for a plain one. Keeping the difference
    // lets toJSON leave a quoted "12" as text and read a bare 12 as a number.
    node.quoted = tag == "!";
    add(std::move(node), mark);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(FlowNode{FlowNode::Type::Sequence, mark.line + 1}, mark, tag, anchor);
  }
  void OnSequenceEnd() override { close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(FlowNode{FlowNode::Type::Map, mark.line + 1}, mark, tag, anchor);
  }
  void OnMapEnd() override {
    // A key still pending here never got its value. The end event carries no mark, so the message
    // names the line where the map began.
    if (!pendingKeys_.empty() && pendingKeys_.back().has_value())
      throw Refusal{open_.back().line, "a map key without a value"};
    close();
  }

 private:
  static void refuseAnchor(const YAML::Mark& mark, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor)
      throw Refusal{mark.line + 1, "YAML anchors (&name) are not accepted in a flow"};
  }
  static void refuseTag(const YAML::Mark& mark, const std::string& tag) {
    if (!tag.empty() && tag != "?" && tag != "!")
      throw Refusal{mark.line + 1, "YAML tags (" + tag + ") are not accepted in a flow"};
  }
  void count(const YAML::Mark& mark) {
    // Map keys count too, since they arrive as scalars: a map of two plain pairs counts five.
    // Value number kMaxNodes is still accepted.
    if (++nodes_ > FlowYaml::kMaxNodes)
      throw Refusal{mark.line + 1,
                    "more than " + std::to_string(FlowYaml::kMaxNodes) + " values in one flow"};
  }
  void open(FlowNode node, const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor) {
    refuseAnchor(mark, anchor);
    refuseTag(mark, tag);
    count(mark);
    // Tested before the push, so 16 lists or maps may be open at once and the 17th is refused.
    // Scalars add no level.
    if (static_cast<int>(open_.size()) >= FlowYaml::kMaxDepth)
      throw Refusal{mark.line + 1,
                    "nested deeper than " + std::to_string(FlowYaml::kMaxDepth) + " levels"};
    open_.push_back(std::move(node));
    pendingKeys_.emplace_back();
  }
  void close() {
    FlowNode done = std::move(open_.back());
    // Both stacks are popped before the value is placed, because place takes the back of open_ as
    // the parent.
    open_.pop_back();
    pendingKeys_.pop_back();
    place(std::move(done));
  }
  void add(FlowNode node, const YAML::Mark& mark) {
    count(mark);
    place(std::move(node));
  }
  // Puts a finished value into the list or map that holds it (a map takes a key, then a value).
  void place(FlowNode node) {
    if (open_.empty()) {
      root = std::move(node);
      return;
    }
    FlowNode& parent = open_.back();
    if (parent.isSequence()) {
      parent.items.push_back(std::move(node));
      return;
    }
    // Unset means that the next value is a key; set means that the key waits for its value.
    auto& key = pendingKeys_.back();
    if (!key) {
      if (!node.isScalar()) throw Refusal{node.line, "a map key must be plain text"};
      // Keys compare by text alone, so a and "a" are the same key. Checking before the value is
      // read makes the message name the second key's line.
      if (parent.field(node.scalar))
        throw Refusal{node.line, "the key \"" + node.scalar + "\" appears twice"};
      key = node.scalar;
      return;
    }
    parent.fields.push_back({std::move(*key), std::move(node)});
    // Moving the string out leaves the optional set, and without the reset the next key would be
    // taken for a value.
    key.reset();
  }

  std::vector<FlowNode> open_;
  // Runs in step with open_, one entry a level. A list has an entry too, which stays unset, so
  // that both can be pushed and popped together.
  std::vector<std::optional<std::string>> pendingKeys_;
  std::size_t nodes_ = 0;
};

}  // namespace

Result<FlowNode> FlowYaml::read(std::string_view text) {
  if (text.size() > kMaxBytes)
    return Result<FlowNode>::failure("1: the flow is " + std::to_string(text.size()) +
                                     " bytes; a flow file is at most " + std::to_string(kMaxBytes) +
                                     " bytes");
  std::istringstream in{std::string(text)};
  TreeBuilder builder;
  try {
    YAML::Parser parser(in);
    while (parser.HandleNextDocument(builder)) {
    }
  } catch (const Refusal& r) {
    return Result<FlowNode>::failure(std::to_string(r.line) + ": " + r.why);
  } catch (const YAML::Exception& e) {
    // This clause must stand before the one for std::exception, which would also match and lose
    // the line.
    return Result<FlowNode>::failure(std::to_string(e.mark.line + 1) +
                                     ": not YAML: " + flowtext::oneLine(e.msg));
  } catch (const std::exception& e) {
    return Result<FlowNode>::failure("1: not YAML: " + flowtext::oneLine(e.what()));
  }
  return Result<FlowNode>::success(std::move(builder.root));
}

// The pointer is into fields, so it holds only while this node lives and its fields do not change.
const FlowNode* FlowNode::field(const std::string& name) const {
  for (const auto& [key, value] : fields)
    if (key == name) return &value;
  return nullptr;
}

nlohmann::json FlowNode::toJSON() const {
  switch (type) {
    case Type::Null:
      return nullptr;
    case Type::Sequence: {
      auto out = nlohmann::json::array();
      for (const auto& item : items) out.push_back(item.toJSON());
      return out;
    }
    case Type::Map: {
      auto out = nlohmann::json::object();
      // Keys stay strings even when they look like numbers, and nlohmann::json sorts them, so the
      // order in the file is not kept.
      for (const auto& [key, value] : fields) out[key] = value.toJSON();
      return out;
    }
    case Type::Scalar:
      break;
  }
  if (quoted) return scalar;
  if (scalar == "true") return true;
  if (scalar == "false") return false;
  if (scalar == "null" || scalar == "~") return nullptr;
  // Numbers as YAML writes them; anything that does not read whole as one stays text.
  if (!scalar.empty() && scalar.size() < 32 &&
      scalar.find_first_not_of("+-.0123456789eE") == std::string::npos) {
    std::size_t used = 0;
    try {
      if (scalar.find_first_of(".eE") == std::string::npos) {
        // stoll stops at the first character it cannot use, so the length is compared: 1-2 uses
        // one of three characters and stays text, while 007 becomes 7. An integer too large for
        // long long throws and stays text.
        long long n = std::stoll(scalar, &used);
        if (used == scalar.size()) return n;
      } else {
        // Likewise 1.5 and 1e3 become doubles, 1.2.3 stops after 1.2 and stays text, and 1e999
        // throws for its range and stays text.
        double d = std::stod(scalar, &used);
        if (used == scalar.size() && std::isfinite(d)) return d;
      }
    } catch (const std::exception&) {
    }
  }
  return scalar;
}

std::string FlowNode::describe() const {
  switch (type) {
    case Type::Null:
      return "nothing";
    case Type::Sequence:
      return "a list";
    case Type::Map:
      return "a map";
    case Type::Scalar:
      break;
  }
  // Quoted as JSON: a message stays on one line whatever the text holds.
  return flowtext::dump(scalar.size() > 60 ? std::string(ns::utf8Prefix(scalar, 57)) + "..."
                                           : scalar);
}
