// The device as it persists (device.json in the device folder, see DeviceRecord): read when the
// application is made, saved after each change, and shown whole as the device's state.
#include "platform/foundation/Environment.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSLog.h"
#include "platform/uikit/UIApplicationImpl.h"

UIApplication::Impl::Impl(UIApplication& owner)
    : app(owner), file(ns::Environment::deviceFolder() / "device.json") {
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
  DeviceRecord contents;
  std::uint64_t v;
  {
    std::lock_guard order(snapshotMutex);
    contents = snapshot();
    std::lock_guard lock(mutex);
    v = ++version;
  }
  if (!file.save(contents.toJSON(), v)) NSLog("device.json could not be written");
}

nlohmann::json UIApplication::deviceState() const {
  nlohmann::json out = impl_->snapshot().toJSON();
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
  return impl_->record.settings;
}

void UIApplication::setDeviceSettings(const DeviceSettings& settings) {
  MAIN_THREAD_ONLY();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->record.settings = settings;
  }
  impl_->save();
}
