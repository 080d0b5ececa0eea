/*
 * Keeps the waiting notifications in a vector and pairs each with a one-shot timer posted to the
 * main run loop. A timer carries only numbers and a weak pointer, and when it falls due it looks
 * its entry up again, so cancelling just removes the entry and leaves the timer to find nothing.
 * Methods change the entries under the lock, then start timers and call the handlers after
 * releasing it.
 */
#include "platform/uikit/LocalNotificationScheduler.h"

#include <algorithm>
#include <chrono>

#include "platform/foundation/RunLoop.h"

namespace {

RunLoop::Duration seconds(double s) {
  return std::chrono::duration_cast<RunLoop::Duration>(std::chrono::duration<double>(s));
}

}  // namespace

// Shared ownership is required: the timers reach the scheduler through weak_from_this(), which is
// empty for an object no shared_ptr owns. Both handlers are called without a check, so neither may
// be empty.
std::shared_ptr<LocalNotificationScheduler> LocalNotificationScheduler::make(Fired fired,
                                                                             Changed changed) {
  return std::make_shared<LocalNotificationScheduler>(std::move(fired), std::move(changed));
}

LocalNotificationScheduler::LocalNotificationScheduler(Fired fired, Changed changed)
    : fired_(std::move(fired)), changed_(std::move(changed)) {}

void LocalNotificationScheduler::restore(std::vector<ScheduledNotification> entries) {
  std::lock_guard lock(mutex_);
  // Entries without a notification are dropped here, as in schedule(), because cancel() and fire()
  // dereference it unchecked.
  for (auto& s : entries)
    if (s.notification) entries_.push_back({nextSerial_++, std::move(s)});
}

void LocalNotificationScheduler::armWaiting(double now) {
  std::vector<std::function<void()>> timers;
  {
    std::lock_guard lock(mutex_);
    // Timer numbers start at 1, so 0 means not yet armed, and calling this again does not arm an
    // entry twice.
    for (auto& e : entries_)
      if (e.timer == 0) timers.push_back(armLocked(e, e.scheduled.nextFireDate - now));
  }
  for (auto& start : timers) start();
}

void LocalNotificationScheduler::schedule(Ref<UILocalNotification> notification, double fireDate,
                                          double now) {
  if (!notification) return;
  std::function<void()> start;
  {
    std::lock_guard lock(mutex_);
    entries_.push_back({nextSerial_++, {std::move(notification), fireDate}});
    // The reference to the new entry is used only under the lock; the returned closure holds
    // copies, so it stays valid when the vector grows or the entry goes.
    start = armLocked(entries_.back(), fireDate - now);
  }
  start();
  changed_();
}

bool LocalNotificationScheduler::cancel(const Ref<UILocalNotification>& notification) {
  if (!notification) return false;
  {
    std::lock_guard lock(mutex_);
    auto removed = std::erase_if(entries_, [&](const Entry& e) {
      return e.scheduled.notification == notification ||
             e.scheduled.notification->isEqual(*notification);
    });
    // Nothing was removed, so the handler is not called and the owner has nothing to persist.
    if (removed == 0) return false;
  }
  changed_();
  return true;
}

bool LocalNotificationScheduler::cancelAll() {
  {
    std::lock_guard lock(mutex_);
    if (entries_.empty()) return false;
    entries_.clear();
  }
  changed_();
  return true;
}

std::vector<Ref<UILocalNotification>> LocalNotificationScheduler::notifications() const {
  std::lock_guard lock(mutex_);
  std::vector<Ref<UILocalNotification>> out;
  for (const auto& e : entries_) out.push_back(e.scheduled.notification);
  return out;
}

std::vector<ScheduledNotification> LocalNotificationScheduler::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<ScheduledNotification> out;
  for (const auto& e : entries_) out.push_back(e.scheduled);
  return out;
}

// Gives the entry a new timer and answers what starts it; the caller holds the lock and starts
// the timer once it has let go, since the run loop takes its own lock.
std::function<void()> LocalNotificationScheduler::armLocked(Entry& entry, double delaySeconds) {
  entry.timer = nextTimer_++;
  std::weak_ptr<LocalNotificationScheduler> weak = weak_from_this();
  // A past date gives no wait: a fire date of 100 at time 130 is -30 seconds, raised to 0.
  return [weak, serial = entry.serial, timer = entry.timer,
          delay = seconds(delaySeconds < 0 ? 0 : delaySeconds)] {
    RunLoop::main().postAfter(delay, [weak, serial, timer] {
      // The weak pointer lets the scheduler be destroyed while timers are pending; the strong one
      // keeps it alive through the firing.
      if (auto strong = weak.lock()) strong->fire(serial, timer);
    });
  };
}

void LocalNotificationScheduler::fire(std::uint64_t serial, std::uint64_t timer) {
  Ref<UILocalNotification> notification;
  std::function<void()> rearm;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.serial == serial; });
    // The entry was cancelled, or has been given a newer timer since this one was posted.
    if (it == entries_.end() || it->timer != timer) return;
    // Copied out because the entry may be erased below, before the handler receives the
    // notification.
    notification = it->scheduled.notification;
    double interval = UILocalNotification::secondsForRepeatInterval(notification->repeatInterval);
    if (interval > 0) {
      it->scheduled.nextFireDate += interval;
      rearm = armLocked(*it, interval);
    } else {
      entries_.erase(it);
    }
  }
  // Rearming comes before the handlers, so a cancel from inside one removes the entry and the new
  // timer then does nothing.
  if (rearm) rearm();
  changed_();
  fired_(notification);
}
