#include "host/flow/FlowFile.h"

#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

#include "host/flow/FlowText.h"
#include "host/flow/FlowVocabulary.h"
#include "host/flow/FlowYaml.h"
#include "platform/foundation/TextEncoding.h"

namespace {

// Where each line of the text starts, so that a long flow finds its steps' lines in one pass.
std::vector<std::size_t> lineStarts(std::string_view text) {
  // Line n starts at starts[n - 1]. The text "- a\n- b\n" gives 0, 4 and 8, where 8 is the empty
  // line after the last newline.
  std::vector<std::size_t> starts{0};
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1))
    starts.push_back(i + 1);
  return starts;
}

// The step as written, on one line, for reports: "tapOn: queueNotification".
std::string sourceOf(std::string_view text, const std::vector<std::size_t>& starts, int line) {
  if (line < 1 || static_cast<std::size_t>(line) > starts.size()) return {};
  const std::size_t start = starts[static_cast<std::size_t>(line) - 1];
  if (start >= text.size()) return {};
  std::string out(text.substr(start, text.find('\n', start) - start));
  auto first = out.find_first_not_of(" \t-");
  out = first == std::string::npos ? std::string() : out.substr(first);
  while (!out.empty() && (out.back() == '\r' || out.back() == ' ')) out.pop_back();
  if (out.size() > 200) out = std::string(ns::utf8Prefix(out, 200)) + "...";
  return out;
}

}  // namespace

Result<Flow> FlowFile::load(const std::filesystem::path& file) {
  const std::string name = file.string();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    return Result<Flow>::failure(name + ":1: not a readable file");
  auto size = std::filesystem::file_size(file, ec);
  if (ec) return Result<Flow>::failure(name + ":1: cannot read it: " + ec.message());
  if (size > FlowYaml::kMaxBytes)
    return Result<Flow>::failure(name + ":1: the flow is " + std::to_string(size) +
                                 " bytes; a flow file is at most " +
                                 std::to_string(FlowYaml::kMaxBytes) + " bytes");
  std::ifstream in(file, std::ios::binary);
  if (!in) return Result<Flow>::failure(name + ":1: cannot open it");
  std::string text;
  // A file that grew since its size was taken is still read no further than the bound.
  text.resize(FlowYaml::kMaxBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Coming up short of the full size sets the stream's fail state, which is normal here; gcount()
  // tells how much really arrived.
  text.resize(static_cast<std::size_t>(in.gcount()));
  return parse(text, file);
}

Result<Flow> FlowFile::parse(std::string_view text, const std::filesystem::path& file) {
  const std::string name = file.string();
  auto root = FlowYaml::read(text);
  // Only the file name is put in front, so the reader's error has to begin with the line number
  // itself.
  if (!root) return Result<Flow>::failure(name + ":" + flowtext::oneLine(root.error()));
  const FlowNode& list = *root;
  if (!list.isSequence())
    return Result<Flow>::failure(name + ":" + std::to_string(list.line) +
                                 ": a flow is a list of steps (- home), not " + list.describe());
  if (list.items.empty())
    return Result<Flow>::failure(name + ":" + std::to_string(list.line) + ": a flow has no steps");
  if (list.items.size() > kMaxSteps)
    return Result<Flow>::failure(name + ":" + std::to_string(list.line) + ": more than " +
                                 std::to_string(kMaxSteps) + " steps");
  Flow flow;
  flow.name = file.stem().string();
  flow.file = file;
  const auto starts = lineStarts(text);
  for (const auto& item : list.items) {
    FlowStep step;
    // A value here is the reason the item was refused; without one, step has been filled in.
    if (auto bad = FlowVocabulary::make(item, step))
      return Result<Flow>::failure(name + ":" + std::to_string(item.line) + ": " +
                                   flowtext::oneLine(*bad));
    step.source = sourceOf(text, starts, item.line);
    if (step.source.empty()) step.source = step.name;
    flow.steps.push_back(std::move(step));
  }
  return Result<Flow>::success(std::move(flow));
}
