#include "host/EngineFactory.h"

#include "host/chromium/ChromiumEngine.h"
#include "host/chromium/ChromiumProcess.h"

Result<EngineKind> EngineFactory::kindNamed(const std::string& name) {
  if (name == "chromium") return Result<EngineKind>::success(EngineKind::Chromium);
  if (name == "webkit")
    return Result<EngineKind>::failure("the webkit engine is not built yet: use chromium");
  return Result<EngineKind>::failure("no web view engine is named \"" + name +
                                     "\" (chromium is the one there is)");
}

Result<std::shared_ptr<WebEngine>> EngineFactory::start(EngineKind kind,
                                                        const WebEngineOptions& options) {
  using R = Result<std::shared_ptr<WebEngine>>;
  switch (kind) {
    case EngineKind::Chromium: {
      auto started = ChromiumEngine::start(options);
      if (!started) return R::failure(started.error());
      return R::success(started.take());
    }
  }
  return R::failure("no such web view engine");
}

std::filesystem::path EngineFactory::windowlessExecutable(EngineKind kind) {
  switch (kind) {
    case EngineKind::Chromium:
      return ChromiumProcess::windowlessExecutable();
  }
  return {};
}
