#pragma once
// Tells the console, and so every panel, each change of the application's state as an
// `appState` event ({"state": "active" | "inactive" | "background"}): whoever shows the phone
// (the panel's home screen, its state pane) follows a Home pressed on the console as well as one
// pressed on the panel. Main thread: the lifecycle broadcasts it listens to are posted there.
#include <memory>
#include <string>

class DeviceConsole;

class ApplicationStateEvents {
 public:
  explicit ApplicationStateEvents(std::weak_ptr<DeviceConsole> console);
  ~ApplicationStateEvents();
  ApplicationStateEvents(const ApplicationStateEvents&) = delete;
  ApplicationStateEvents& operator=(const ApplicationStateEvents&) = delete;

 private:
  void announce();

  std::weak_ptr<DeviceConsole> console_;
  std::string last_;  // the state told last: each step of Home or Reopen is told once
};
