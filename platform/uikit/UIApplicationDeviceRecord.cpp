// The device as it persists (device.json in the device folder, see DeviceRecord): read when the
// application is made, saved behind the changes (gathered for kSaveDelay, on the saver's thread),
// and shown whole as the device's state. A kill -9 loses at most the changes of the last
// kSaveDelay and a write; the file is always whole, since each write replaces it atomically.
#include "platform/foundation/Environment.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSLog.h"
#include "platform/uikit/UIApplicationImpl.h"

namespace {
// How long the changes are gathered before a write: a page may change the badge thousands of
// times a second, and each write costs an fsync.
constexpr std::chrono::milliseconds kSaveDelay{100};
// How long the end of the application waits for the last write.
constexpr std::chrono::milliseconds kFinalSaveWait{5000};
}  // namespace

UIApplication::Impl::Impl(UIApplication& owner)
    : app(owner),
      file(ns::Environment::deviceFolder() / "device.json"),
      saver(
          "device.json", [this] { return writeFile(); }, kSaveDelay) {
  record = DeviceRecord::fromJSON(file.load(), NSDate::nowSince1970());
  // The handlers hold the application while they run: a delegate told of a notification may
  // let go of the last reference to it.
  scheduler = LocalNotificationScheduler::make(
      [this](const Ref<UILocalNotification>& notification) {
        if (auto keep = app.weak_from_this().lock()) deliver(notification);
      },
      [this] {
        if (auto keep = app.weak_from_this().lock()) save();
      });
  scheduler->restore(std::move(record.scheduled));
  record.scheduled.clear();
}

DeviceRecord UIApplication::Impl::snapshot() const {
  auto scheduled = scheduler->entries();
  std::lock_guard lock(mutex);
  DeviceRecord out = record;
  out.scheduled = std::move(scheduled);
  return out;
}

void UIApplication::Impl::save() {
  saver.changed();
}

bool UIApplication::Impl::writeFile() {
  const bool ok = file.save(snapshot().toJSON(), ++writes);
  if (!ok) NSLog("device.json could not be written");
  return ok;
}

bool UIApplication::synchronizeDevice() {
  return impl_->saver.flush(kFinalSaveWait);
}

DeviceSettings UIApplication::Impl::effectiveSettingsLocked() const {
  DeviceSettings out = record.settings;
  if (machineCanSendText) out.canSendText = *machineCanSendText;
  return out;
}

std::optional<std::string> UIApplication::Impl::effectivePushFailureLocked() const {
  return machinePushFailure ? machinePushFailure : record.pushFailure;
}

nlohmann::json UIApplication::deviceState() const {
  DeviceRecord shown = impl_->snapshot();
  {
    std::lock_guard lock(impl_->mutex);
    shown.settings = impl_->effectiveSettingsLocked();
    shown.pushFailure = impl_->effectivePushFailureLocked();
  }
  nlohmann::json out = shown.toJSON();
  std::lock_guard lock(impl_->mutex);
  out["state"] = UIApplicationStateName(impl_->state);
  out["launched"] = impl_->launched;
  out["delegateClass"] = impl_->delegateClass;
  out["registration"] = impl_->registration;
  out["deviceFolder"] = impl_->file.path().parent_path().string();
  return out;
}

DeviceSettings UIApplication::deviceSettings() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->effectiveSettingsLocked();
}

void UIApplication::setDeviceSettings(const DeviceSettings& settings) {
  MAIN_THREAD_ONLY();
  {
    std::lock_guard lock(impl_->mutex);
    const bool storedCanSendText = impl_->record.settings.canSendText;
    impl_->record.settings = settings;
    if (impl_->machineCanSendText) impl_->record.settings.canSendText = storedCanSendText;
  }
  impl_->save();
}

void UIApplication::setMachineCanSendText(std::optional<bool> canSendText) {
  MAIN_THREAD_ONLY();
  std::lock_guard lock(impl_->mutex);
  impl_->machineCanSendText = canSendText;
}

void UIApplication::setMachinePushFailure(std::optional<std::string> failure) {
  MAIN_THREAD_ONLY();
  std::lock_guard lock(impl_->mutex);
  impl_->machinePushFailure = std::move(failure);
}
