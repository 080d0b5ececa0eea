#pragma once
// A fresh phone for one test: a temporary device folder, the main run loop on a manual clock,
// no observers, no shared application and a recording presenter. Undone on destruction.
#include <filesystem>
#include <memory>

#include "RecordingPresenter.h"

class DeviceSandbox {
 public:
  DeviceSandbox();
  ~DeviceSandbox();
  DeviceSandbox(const DeviceSandbox&) = delete;
  DeviceSandbox& operator=(const DeviceSandbox&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  RecordingPresenter& presenter() { return *presenter_; }
  // As a process restart: the shared application saves the device and goes, with its timers; the
  // folder stays.
  void restart();

 private:
  std::filesystem::path folder_;
  std::shared_ptr<RecordingPresenter> presenter_;
};
