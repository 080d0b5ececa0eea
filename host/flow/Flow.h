#pragma once
// A flow file, read and checked: its name (the file's stem) and its steps in order.
#include <filesystem>
#include <string>
#include <vector>

#include "host/flow/FlowStep.h"

struct Flow {
  std::string name;
  std::filesystem::path file;
  std::vector<FlowStep> steps;
};
