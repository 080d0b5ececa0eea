#pragma once
// The phone played for the people who build the web app and for the tests: the device console on
// standard input and output (readable or JSON lines), the device panel in a browser tab when asked
// for, and a recording of what the person does as a flow. What the app shows goes to the console,
// which prints it and hands it to every panel; the console's and the panels' commands are the OS's
// events.
#include <memory>
#include <string>
#include <thread>

#include "host/HostOptions.h"
#include "host/OperatingSystemSide.h"

class ApplicationStateEvents;
class DeviceConsole;
class FlowRecorder;
class PanelServer;

class SimulatedPhone : public OperatingSystemSide {
 public:
  // Main thread, once the device folder is set: the console records where the device's settings
  // came from before the command line changes them.
  explicit SimulatedPhone(const HostOptions& options);
  // Joins what opened the panel in the desktop's browser.
  ~SimulatedPhone() override;
  SimulatedPhone(const SimulatedPhone&) = delete;
  SimulatedPhone& operator=(const SimulatedPhone&) = delete;

  std::shared_ptr<Presenter> presenter() override;
  void configureEngine(WebEngineOptions& options) override;
  // The panel (with --panel), the recording (with --record), then the console reads its input
  // and says `ready` once the main loop runs.
  std::string start(const std::shared_ptr<WebEngine>& engine) override;
  void webViewShown(const std::shared_ptr<EngineWebView>& view) override;
  // The input stops, the recording is saved and the panels go before the engine they show.
  void stop(int status) override;
  // `exit` is the console's last line, after everything the browser's close logged.
  void browserClosed(int status) override;
  // A further field of the console's `state` reply (see DeviceConsole::setStateField).
  void setStateField(const std::string& name, std::function<nlohmann::json()> field);
  // Main thread: the machine of this run decides the device setting `key` (see
  // DeviceSettingSources::decidedByMachine); `state` and the console say so.
  void settingDecidedByMachine(const std::string& key, std::function<std::string()> source);

 private:
  std::string startPanel(const std::shared_ptr<WebEngine>& engine);
  std::string startRecording();

  HostOptions options_;
  std::shared_ptr<DeviceConsole> console_;
  std::unique_ptr<ApplicationStateEvents> stateEvents_;
  // The view that shows the page, once the app has made it (main thread).
  std::shared_ptr<std::weak_ptr<EngineWebView>> shownView_;
  std::unique_ptr<WebEngine::Watch> pageLoads_;
  std::shared_ptr<PanelServer> panel_;
  std::shared_ptr<FlowRecorder> recorder_;
  std::thread opener_;
};
