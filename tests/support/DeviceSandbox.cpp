#include "DeviceSandbox.h"

#include <cstdlib>
#include <string>

#include "platform/foundation/Environment.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIApplication.h"

namespace {
std::filesystem::path makeTempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvel-device-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real path.
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

void freshStart() {
  UIApplication::resetSharedApplication();
  NSNotificationCenter::defaultCenter().removeAllObservers();
  Presenting::reset();
  RunLoop::main().reset();
}
}  // namespace

DeviceSandbox::DeviceSandbox() : folder_(makeTempFolder()) {
  freshStart();
  ns::Environment::setDeviceFolder(folder_);
  RunLoop::main().bindToCurrentThread();
  RunLoop::main().setManualClock(true);
  presenter_ = RecordingPresenter::install();
}

DeviceSandbox::~DeviceSandbox() {
  freshStart();
  RunLoop::main().setManualClock(false);
  Presenting::setPresenter(nullptr);
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

void DeviceSandbox::restart() {
  // As the process's end would: what the device saves behind its changes is on disk before the
  // next start reads it (a test may still hold the application, so its destruction comes late).
  UIApplication::sharedApplication()->synchronizeDevice();
  UIApplication::resetSharedApplication();
  RunLoop::main().reset();
  Presenting::reset();
}
