#pragma once
// The host's command line (read with CLI11). Parsing never exits nor prints: it answers the
// options or a one-line error, and validate() checks what the options point at before anything
// starts.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/EngineKind.h"

struct HostOptionsParse;

struct HostOptions {
  std::filesystem::path bundle;              // the app bundle (Info.plist, Settings.plist, www/)
  std::filesystem::path deviceFolder;        // empty: the default under $XDG_DATA_HOME
  std::filesystem::path chromium;            // empty: the default executable
  EngineKind engine = EngineKind::Chromium;  // --engine, else $CORVEL_ENGINE
  bool window = false;                       // a visible window instead of headless
  bool desktop = false;                      // a desktop application: its own window and life
  std::string url;                           // handed to the app as an opened URL (with --desktop)
  bool startedByBus = false;                 // started by D-Bus activation (with --desktop)
  bool json = false;                         // the console's JSON form
  bool watch = false;                        // reload the page when a file under www/ changes
  std::optional<std::string> systemVersion;
  std::optional<std::string> pushFailure;         // push registration fails with this text
  bool pushSucceeds = false;                      // forget an earlier --push-fail
  std::optional<std::string> launchNotification;  // a delivered notification's id
  std::optional<bool> canSendText;                // the device can (not) send text messages
  bool scriptedConsole = false;  // standard input is a script's, not the person's (a flow's)
  bool panel = false;            // serve the device panel (implied by --open and --devtools)
  bool openPanel = false;        // open the panel in the desktop's browser
  bool devtools = false;         // relay the page's DevTools protocol under the panel's token
  std::filesystem::path record;  // write what the person does as a flow (YAML) here
  bool help = false;
  std::vector<std::filesystem::path> flows;  // run these flows instead of the console
  std::filesystem::path junit;               // the flows' results as JUnit XML
  int jobs = 1;                              // flows run at once
  std::filesystem::path newBundle;           // write a new bundle here instead of running

  static HostOptionsParse parse(const std::vector<std::string>& args);
  static std::string usage(const std::string& program);
  // The bundle used without --bundle: $CORVEL_BUNDLE, else the app/ that HostFiles finds for
  // this executable.
  static std::filesystem::path defaultBundle();
  // The panel's files: $CORVEL_PANEL_DIR, else the folder that HostFiles finds.
  static std::filesystem::path panelFolder();
  // The first problem that stops a start (missing index.html, unreadable property lists, a
  // malformed setting), or none.
  std::optional<std::string> validate() const;
};

struct HostOptionsParse {
  std::optional<HostOptions> options;
  std::string error;
};
