#pragma once
// The runner's readable output: a line a flow, and for a failed one what a person needs to see
// why without running it again.
#include <string>
#include <vector>

#include "host/flow/FlowResult.h"

namespace FlowReport {
// "PASS notifications (12 steps, 4.2 s)" or "FAIL ..." followed by the failure's report.
std::string text(const FlowResult& result);
// The failure alone, as the JUnit file carries it.
std::string failure(const FlowResult& result);
std::string summary(const std::vector<FlowResult>& results);
}  // namespace FlowReport
