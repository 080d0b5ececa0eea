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
  // The engine a name (of --engine or $CORVEL_ENGINE) stands for; else the one-line reason there
  // is none by that name in this build.
  static Result<EngineKind> kindNamed(const std::string& name);
  // Starts an engine of that kind; else the one-line reason it could not.
  static Result<std::shared_ptr<WebEngine>> start(EngineKind kind, const WebEngineOptions& options);
  // For runs that never show a window (flows): the engine's program that starts fastest there,
  // or empty for its default.
  static std::filesystem::path windowlessExecutable(EngineKind kind);
};
