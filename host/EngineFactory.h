#pragma once
// The one place that names a web view engine: the rest of the host asks for one by its kind and
// then knows it only as a WebEngine.
#include <filesystem>
#include <memory>
#include <string>

#include "host/EngineKind.h"
#include "host/web/WebEngine.h"
#include "host/web/WebEngineOptions.h"
#include "platform/foundation/Result.h"

class EngineFactory {
 public:
  // Starts an engine of that kind; else the one-line reason it could not.
  static Result<std::shared_ptr<WebEngine>> start(EngineKind kind, const WebEngineOptions& options);
  // For runs that never show a window (flows): the engine's program that starts fastest there,
  // or empty for its default.
  static std::filesystem::path windowlessExecutable(EngineKind kind);
};
