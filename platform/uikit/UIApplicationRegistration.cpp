// Registering for notifications and the push token: the settings the app asks for, the remote
// registration answered on the main queue with the device's token or its chosen failure.
#include <openssl/rand.h>

#include "platform/foundation/MainThread.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIApplicationImpl.h"

void UIApplication::Impl::answerRegistration() {
  Ref<UIApplicationDelegate> d;
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex);
    d = delegate;
    failure = effectivePushFailureLocked();
  }
  if (!d) return;
  if (failure) {
    d->applicationdidFailToRegisterForRemoteNotificationsWithError(
        app, NSError::errorWithDomain("NSCocoaErrorDomain", 3000, *failure));
    return;
  }
  d->applicationdidRegisterForRemoteNotificationsWithDeviceToken(app, app.pushToken());
}

// Notes the request, then queues the answer, so the registering call returns before the delegate
// hears. The failure setting is read when the answer runs, so a change made in between counts. Two
// requests produce two answers.
void UIApplication::Impl::registerRemote(const char* key, nlohmann::json value) {
  {
    std::lock_guard lock(mutex);
    registration[key] = std::move(value);
  }
  WeakRef<UIApplication> weak = app.self<UIApplication>();
  dispatch_async(dispatch_get_main_queue(), [weak] {
    if (auto strong = weak.lock()) strong->impl_->answerRegistration();
  });
}

// Replaces both noted values; nothing is saved and the delegate is not called.
void UIApplication::registerUserNotificationSettings(Ref<UIUserNotificationSettings> settings) {
  MAIN_THREAD_ONLY();
  if (!settings) return;
  std::lock_guard lock(impl_->mutex);
  impl_->registration["userNotificationTypes"] = settings->types();
  impl_->registration["categories"] = settings->categories();
}

void UIApplication::registerForRemoteNotifications() {
  MAIN_THREAD_ONLY();
  impl_->registerRemote("remoteNotifications", true);
}

void UIApplication::registerForRemoteNotificationTypes(unsigned types) {
  MAIN_THREAD_ONLY();
  impl_->registerRemote("remoteNotificationTypes", types);
}

// An empty optional clears the failure, so later answers carry a token again.
void UIApplication::deviceSetPushFailure(std::optional<std::string> failure) {
  MAIN_THREAD_ONLY();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->record.pushFailure = std::move(failure);
  }
  impl_->save();
}

Ref<NSData> UIApplication::pushToken() const {
  std::vector<std::uint8_t> token;
  bool made = false;
  {
    std::lock_guard lock(impl_->mutex);
    // Checking and filling happen under one lock, so two threads asking first can't end up with
    // different tokens. If the random source fails, nothing is stored and a later call tries
    // again.
    if (impl_->record.pushToken.empty()) {
      std::vector<std::uint8_t> fresh(DeviceRecord::kPushTokenLength);
      if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return nullptr;
      impl_->record.pushToken = std::move(fresh);
      made = true;
    }
    token = impl_->record.pushToken;
  }
  if (made) impl_->save();
  return std::make_shared<NSData>(std::move(token));
}
