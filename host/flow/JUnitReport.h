#pragma once
// The results as a JUnit XML file, which CI services show as tests: one testcase a flow, the
// failure's report as its text.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/flow/FlowResult.h"

namespace JUnitReport {
std::string xml(const std::vector<FlowResult>& results);
// Makes the file's folder (and those above it) when missing, before any flow runs, so that the
// failures' screenshots have it too; else why the file cannot go there (a parent is a file, the
// path is a folder, no permission).
std::optional<std::string> prepare(const std::filesystem::path& file);
// Written whole or not at all (through a temporary file beside it, never left behind); else why
// it could not be.
std::optional<std::string> write(const std::filesystem::path& file,
                                 const std::vector<FlowResult>& results);
}  // namespace JUnitReport
