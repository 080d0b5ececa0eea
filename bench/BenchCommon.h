#pragma once
// What the in-process benchmarks share: a scratch phone to run on, and one line per figure.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/foundation/Environment.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/RunLoop.h"

// A fresh device folder and bundle (with an empty www/) under /tmp/<name>-XXXXXX, quiet logging
// and the main run loop bound to this thread. The caller removes the returned folder.
inline std::filesystem::path benchScratchDevice(const std::string& name) {
  ns::LogSettings::setEchoToStandardError(false);
  std::string pattern = "/tmp/" + name + "-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(pattern.data());
  ns::Environment::setDeviceFolder(root / "device");
  ns::Environment::setBundleFolder(root / "bundle");
  std::filesystem::create_directories(root / "bundle" / "www");
  RunLoop::main().bindToCurrentThread();
  return root;
}

inline bool report(const char* what, double value, const char* unit, bool ok, const char* goal) {
  std::printf("%-58s %12.2f %-6s goal %-10s %s\n", what, value, unit, goal, ok ? "ok" : "MISSED");
  return ok;
}
