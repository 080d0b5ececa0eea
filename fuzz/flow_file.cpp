// The flow file reader on any bytes: a flow, or one line that names the file and a line.
#include "fuzz/FuzzSupport.h"
#include "host/flow/FlowFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietLog();
  auto flow = FlowFile::parse(fuzz::bytes(data, size), "fuzz.yaml");
  if (!flow) {
    fuzz::require(flow.error().rfind("fuzz.yaml:", 0) == 0, "an error that names no file");
    fuzz::require(flow.error().find('\n') == std::string::npos, "an error of more than one line");
    return 0;
  }
  fuzz::require(!flow->steps.empty(), "a flow without steps");
  for (const auto& step : flow->steps) fuzz::require(step.line >= 1, "a step without a line");
  return 0;
}
