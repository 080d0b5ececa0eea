// Local notifications: scheduled (the scheduler's), delivered (kept in the device's notification
// list and shown as banners while the app is not active), tapped, and the icon badge they set.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSDate.h"
#include "platform/uikit/Presenter.h"
#include "platform/uikit/UIApplicationImpl.h"

namespace {
// A phone's notification list keeps only the latest ones; a repeating notification would
// otherwise grow it without end.
constexpr std::size_t kDeliveredLimit = 64;
}  // namespace

void UIApplication::Impl::deliver(const Ref<UILocalNotification>& source) {
  auto notification = source->copy();
  Ref<UIApplicationDelegate> d;
  bool active;
  {
    std::lock_guard lock(mutex);
    active = state == UIApplicationState::Active;
    d = delegate;
  }
  if (active) {
    if (d) d->applicationdidReceiveLocalNotification(app, notification);
    return;
  }
  std::string id;
  bool badgeChanged = false;
  long newBadge = 0;
  {
    std::lock_guard lock(mutex);
    auto& delivered = record.delivered;
    id = std::string("n").append(std::to_string(record.nextDeliveryId++));
    delivered.emplace_back(id, notification);
    if (delivered.size() > kDeliveredLimit)
      delivered.erase(delivered.begin(),
                      delivered.begin() + static_cast<long>(delivered.size() - kDeliveredLimit));
    if (notification->applicationIconBadgeNumber != 0 &&
        notification->applicationIconBadgeNumber != record.badge) {
      record.badge = notification->applicationIconBadgeNumber;
      badgeChanged = true;
    }
    newBadge = record.badge;
  }
  save();
  nlohmann::json fields = notification->bannerFields(id);
  WeakRef<UIApplication> weak = app.self<UIApplication>();
  auto presentation =
      Presenting::present("banner", std::move(fields), [weak, id](const nlohmann::json& answer) {
        auto strong = weak.lock();
        if (!strong || !answer.is_object() || answer.value("tap", false) != true) return;
        strong->deviceTapBanner(id);
      });
  {
    std::lock_guard lock(mutex);
    bannerPresentations[id] = presentation;
  }
  if (badgeChanged) Presenting::present("badge", {{"number", newBadge}});
}

long UIApplication::applicationIconBadgeNumber() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record.badge;
}

void UIApplication::setApplicationIconBadgeNumber(long number) {
  MAIN_THREAD_ONLY();
  {
    std::lock_guard lock(impl_->mutex);
    // Setting the number already shown neither writes the device file nor presents the badge
    // again.
    if (impl_->record.badge == number) return;
    impl_->record.badge = number;
  }
  impl_->save();
  Presenting::present("badge", {{"number", number}});
}

// Delivers at once and, for a positive repeat interval, schedules the next firing one interval
// later: with 60 seconds at time 1000, that is 1060. Scheduling comes first, so a delegate that
// cancels the notification while being told of it also finds the repeat to cancel.
void UIApplication::presentLocalNotificationNow(Ref<UILocalNotification> notification) {
  MAIN_THREAD_ONLY();
  if (!notification) return;
  auto kept = notification->copy();
  double interval = UILocalNotification::secondsForRepeatInterval(kept->repeatInterval);
  if (interval > 0) {
    double now = NSDate::nowSince1970();
    impl_->scheduler->schedule(kept, now + interval, now);
  }
  impl_->deliver(kept);
}

void UIApplication::scheduleLocalNotification(Ref<UILocalNotification> notification) {
  MAIN_THREAD_ONLY();
  if (!notification) return;
  auto kept = notification->copy();
  double now = NSDate::nowSince1970();
  // Without a fire date the notification is due immediately.
  double at = kept->fireDate.value_or(now);
  impl_->scheduler->schedule(kept, at, now);
}

std::vector<Ref<UILocalNotification>> UIApplication::scheduledLocalNotifications() const {
  return impl_->scheduler->notifications();
}

// What was cancelled may already be shown: the OS side withdraws the delivered ones that match.
// The device's own list keeps them (a phone's notification centre is the person's to clear).
void UIApplication::cancelLocalNotification(const Ref<UILocalNotification>& notification) {
  MAIN_THREAD_ONLY();
  impl_->scheduler->cancel(notification);
  if (!notification) return;
  std::vector<std::string> shown;
  {
    std::lock_guard lock(impl_->mutex);
    // Matches by identity or by isEqual, since the list holds copies rather than the objects the
    // caller scheduled.
    for (const auto& [id, delivered] : impl_->record.delivered)
      if (delivered == notification || delivered->isEqual(*notification)) shown.push_back(id);
  }
  Presenting::withdraw(shown);
}

void UIApplication::cancelAllLocalNotifications() {
  MAIN_THREAD_ONLY();
  impl_->scheduler->cancelAll();
  std::vector<std::string> shown;
  {
    std::lock_guard lock(impl_->mutex);
    // Every listed delivery is withdrawn, including those whose schedule had already run out.
    for (const auto& entry : impl_->record.delivered) shown.push_back(entry.first);
  }
  Presenting::withdraw(shown);
}

// Returns whether the id was still in the list, even when no delegate is there to be told. The
// entry is removed under the lock before anything is called, so a second tap on the same id
// returns false and the delegate hears of it once.
bool UIApplication::deviceTapBanner(const std::string& deliveredId) {
  MAIN_THREAD_ONLY();
  Ref<UILocalNotification> notification;
  Ref<UIApplicationDelegate> d;
  std::optional<std::uint64_t> presentation;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = std::find_if(impl_->record.delivered.begin(), impl_->record.delivered.end(),
                           [&](const auto& entry) { return entry.first == deliveredId; });
    if (it == impl_->record.delivered.end()) return false;
    notification = it->second;
    impl_->record.delivered.erase(it);
    if (auto p = impl_->bannerPresentations.find(deliveredId);
        p != impl_->bannerPresentations.end()) {
      presentation = p->second;
      impl_->bannerPresentations.erase(p);
    }
    d = impl_->delegate;
  }
  impl_->save();
  // When the tap is the banner's own answer, the presentation may no longer be waiting; the check
  // limits dismissal to one that still is.
  if (presentation && Presenting::isWaiting(*presentation)) Presenting::dismiss(*presentation);
  if (!d) return true;
  // Read once before enterForeground changes it. Starting from Background, the steps are
  // foreground, delegate, active; from Inactive, delegate then active; from Active, the delegate
  // alone.
  auto state = applicationState();
  if (state == UIApplicationState::Background) impl_->enterForeground();
  // Opened from a banner, the notification reaches the delegate before the app is active again.
  d->applicationdidReceiveLocalNotification(*this, notification);
  if (state != UIApplicationState::Active) impl_->becomeActive();
  return true;
}

// Hands out the listed object itself, not a copy, and null once it has been tapped or pushed out
// by newer ones.
Ref<UILocalNotification> UIApplication::deliveredNotification(
    const std::string& deliveredId) const {
  std::lock_guard lock(impl_->mutex);
  for (const auto& [id, n] : impl_->record.delivered)
    if (id == deliveredId) return n;
  return nullptr;
}

// The vector is a copy, oldest first, that callers can walk without the lock; the notifications in
// it are shared with the list.
std::vector<std::pair<std::string, Ref<UILocalNotification>>>
UIApplication::deliveredNotifications() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->record.delivered;
}
