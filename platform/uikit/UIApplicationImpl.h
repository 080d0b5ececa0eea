#pragma once
// UIApplication's own state, shared by the files that implement its concerns (the lifecycle, local
// notifications, registration and the push token, URLs, orientation, the device record). It lives
// behind one mutex, which is never held while the delegate, the presenter, the notification centre
// or the scheduler is called: they may well call back into the application. The scheduled
// notifications are the scheduler's, under its own lock.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/foundation/CoalescingSaver.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/uikit/DeviceFile.h"
#include "platform/uikit/DeviceRecord.h"
#include "platform/uikit/LocalNotificationScheduler.h"
#include "platform/uikit/UIApplication.h"

struct UIApplication::Impl {
  // Reads the device record from the device folder and restores what was scheduled.
  explicit Impl(UIApplication& owner);

  UIApplication& app;
  DeviceFile file;
  std::shared_ptr<LocalNotificationScheduler> scheduler;

  mutable std::mutex mutex;
  Ref<UIApplicationDelegate> delegate;
  std::string delegateClass;
  NSLaunchOptions launchOptions;
  bool launched = false;
  bool terminated = false;  // main thread
  UIApplicationState state = UIApplicationState::Inactive;
  DeviceRecord record;  // all but the scheduled notifications, which the scheduler holds
  // The machine's answers for this run (setMachine*): read over `record`, never saved.
  std::optional<bool> machineCanSendText;
  std::optional<std::string> machinePushFailure;
  std::map<std::string, std::uint64_t> bannerPresentations;  // delivery id -> what shows it
  nlohmann::json registration = nlohmann::json::object();
  std::weak_ptr<UIWindow> keyWindow;
  UIInterfaceOrientation orientation = UIInterfaceOrientationPortrait;

  std::uint64_t writes = 0;  // the saver's thread only: numbers each file's snapshot
  // Last, so that it goes first: its final write reads the members above.
  CoalescingSaver saver;

  Ref<UIApplicationDelegate> currentDelegate() const {
    std::lock_guard lock(mutex);
    return delegate;
  }

  // --- the device record (UIApplicationDeviceRecord.cpp) ---
  // What is stored, as it goes to the file.
  DeviceRecord snapshot() const;
  // The device changed: the saver writes it soon after, on its own thread (see CoalescingSaver).
  void save();
  // The saver's work: the record as it is now, written whole.
  bool writeFile();
  // The settings and push failure as the app sees them: the machine's over the stored (lock held).
  DeviceSettings effectiveSettingsLocked() const;
  std::optional<std::string> effectivePushFailureLocked() const;

  // --- lifecycle steps (UIApplication.cpp): each calls the delegate, then broadcasts ---
  template <class Call>
  void tell(Call call, const std::string& broadcast);
  void setState(UIApplicationState s);
  UIApplicationState currentState() const;
  void becomeActive();
  // From the background to inactive; the caller goes on to become active.
  void enterForeground();

  // --- local notifications (UIApplicationLocalNotifications.cpp) ---
  // Handed to the delegate while active; otherwise kept as delivered and shown as a banner.
  void deliver(const Ref<UILocalNotification>& source);

  // --- registration (UIApplicationRegistration.cpp) ---
  void answerRegistration();
  void registerRemote(const char* key, nlohmann::json value);

  // --- orientation (UIApplicationOrientation.cpp) ---
  // The key window's mask first, then its root controller: a controller is never asked about
  // an orientation its window may not take.
  bool allows(UIInterfaceOrientation o) const;
};

template <class Call>
void UIApplication::Impl::tell(Call call, const std::string& broadcast) {
  if (auto d = currentDelegate()) call(*d);
  NSNotificationCenter::defaultCenter().postNotificationName(broadcast, app.self<UIApplication>());
}
