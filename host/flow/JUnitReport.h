#pragma once
// The results as a JUnit XML file, which CI services show as tests: one testcase a flow, the
// failure's report as its text.
#include <filesystem>
#include <string>
#include <vector>

#include "host/flow/FlowResult.h"

namespace JUnitReport {
std::string xml(const std::vector<FlowResult>& results);
// Written whole or not at all (through a temporary file beside it); false when it could not be.
bool write(const std::filesystem::path& file, const std::vector<FlowResult>& results);
}  // namespace JUnitReport
