#pragma once
// Reads and checks a flow file before anything runs: a flow that would fail for how it is written
// fails here, with the file, the line and the reason, and nothing is started.
#include <filesystem>
#include <string>
#include <string_view>

#include "host/flow/Flow.h"
#include "platform/foundation/Result.h"

class FlowFile {
 public:
  // Steps beyond this are a generated file gone wrong, not a flow a person reads.
  static constexpr std::size_t kMaxSteps = 10000;

  // The flow, or "FILE:LINE: reason". The file's size is checked before it is read.
  static Result<Flow> load(const std::filesystem::path& file);
  // The same for text already read; `file` names it in errors.
  static Result<Flow> parse(std::string_view text, const std::filesystem::path& file);
};
