#pragma once
// The runner's readable output: a line a flow, and for a failed one what a person needs to see
// why without running it again.
#include <string>
#include <string_view>
#include <vector>

#include "host/flow/FlowResult.h"

namespace FlowReport {
// "PASS notifications (12 steps, 4.2 s)" or "FAIL ..." followed by the failure's report.
std::string text(const FlowResult& result);
// The failure alone, as the JUnit file carries it.
std::string failure(const FlowResult& result);
std::string summary(const std::vector<FlowResult>& results);
// The text with every character that XML 1.0 cannot carry, or that a terminal takes as a control,
// replaced by '?': what the page and the device said may hold anything (controls, U+FFFE,
// surrogates encoded as if they were characters, bytes that are not UTF-8 at all), and neither
// the JUnit file nor the terminal the report is printed on may be broken by it. Tab, newline and
// carriage return stay.
std::string printable(std::string_view bytes);
}  // namespace FlowReport
