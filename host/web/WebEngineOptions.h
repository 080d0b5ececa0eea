#pragma once
// How the host starts a web view engine, in terms every engine takes: where it keeps its profile
// and log, whether it shows a window, the screen it emulates, and what the page is given (the
// app's folder, the bridge's other origins and their script). Each engine turns these into its
// own start; what only one engine knows stays in that engine.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "host/web/PageScreen.h"
#include "platform/foundation/AppOrigin.h"

struct WebEngineOptions {
  // The engine's program; empty: its default (for Chromium, CORVEL_CHROMIUM or the
  // distribution's binary).
  std::filesystem::path executable;
  std::filesystem::path profileFolder;
  std::filesystem::path logFile;  // what the engine writes on its standard error

  struct Window {
    bool headless = true;
    int width = 375, height = 667;
    // A visible window's class (WM_CLASS), which a desktop matches with the app's .desktop file
    // (StartupWMClass); empty: the engine's own.
    std::string windowClass;
    // The desktop's own frame holds the title and the buttons, not one the engine draws.
    bool systemFrame = false;
  };
  Window window;
  PageScreen screen;

  // The app's own origin is answered from this folder.
  std::filesystem::path webContentFolder;
  // The bundle's RoutedMaxAge setting as the bundle has it (null: none): how long the engine may
  // keep an answer of the shared URL cache and answer it again by itself. Read by the engine's
  // request hook, which knows what it can keep.
  nlohmann::json routedMaxAgeSetting;
  // Origins besides the app's own whose top-level documents may call the bridge
  // (AppOrigin::parseBridgeOrigin's form); each gets `pageScript`, the page side of the bridge,
  // before its own scripts run.
  AppOrigin::Origins bridgeOrigins;
  std::string pageScript;
};
