#include "platform/uikit/LocalNotificationScheduler.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/foundation/RunLoop.h"

namespace {

// A delay to the millisecond. Fire dates are doubles near 1.7e9, good to a few tenths of a
// microsecond: a date that is exactly where an advance of the clock ends would otherwise land a
// hair past it as often as not, and wait for the next one.
// Dates read back from the device's file may be anything; a timer goes no further than this
// and, if it wakes before its date, is armed again for the rest.
constexpr double kFarthestSeconds = 100.0 * 365 * 86400;

RunLoop::Duration seconds(double s) {
  return std::chrono::duration_cast<RunLoop::Duration>(
      std::chrono::milliseconds(std::llround(std::clamp(s, 0.0, kFarthestSeconds) * 1000)));
}

double loopSeconds(RunLoop::Duration d) {
  return std::chrono::duration<double>(d).count();
}

// A timer armed to the millisecond may wake a hair before the date it was armed for, which still
// counts as reached.
constexpr double kReachedSlack = 0.001;

// The latest occurrence of a series (first, first + interval, ...) at or before `t`; the first
// one when t is before it.
double latestOccurrence(double first, double interval, double t) {
  double passed = std::floor((t - first + kReachedSlack) / interval);
  return first + std::max(0.0, passed) * interval;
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
  const double loopNow = loopSeconds(RunLoop::main().now().time_since_epoch());
  {
    std::lock_guard lock(mutex_);
    wallMinusLoop_ = now - loopNow;
    for (auto& e : entries_)
      if (e.timer == 0) timers.push_back(armLocked(e, e.scheduled.nextFireDate - now));
  }
  for (auto& start : timers) start();
}

void LocalNotificationScheduler::schedule(Ref<UILocalNotification> notification, double fireDate,
                                          double now) {
  if (!notification) return;
  std::function<void()> start;
  const double loopNow = loopSeconds(RunLoop::main().now().time_since_epoch());
  {
    std::lock_guard lock(mutex_);
    wallMinusLoop_ = now - loopNow;
    entries_.push_back({nextSerial_++, {std::move(notification), fireDate}});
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
  return [weak, serial = entry.serial, timer = entry.timer, delay = seconds(delaySeconds)] {
    RunLoop::main().postAfter(delay, [weak, serial, timer] {
      if (auto strong = weak.lock()) strong->fire(serial, timer);
    });
  };
}

void LocalNotificationScheduler::fire(std::uint64_t serial, std::uint64_t timer) {
  Ref<UILocalNotification> notification;
  std::function<void()> rearm;
  bool deliver = true;
  // Read before the lock: the run loop takes its own.
  const double loopNow = loopSeconds(RunLoop::main().now().time_since_epoch());
  const double ahead = loopSeconds(RunLoop::main().advanceRemaining());
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.serial == serial; });
    if (it == entries_.end() || it->timer != timer) return;
    notification = it->scheduled.notification;
    double interval = UILocalNotification::secondsForRepeatInterval(notification->repeatInterval);
    const double now = loopNow + wallMinusLoop_;
    if (it->scheduled.nextFireDate > now + kReachedSlack) {
      // Woken before its date: the delay was capped.
      rearm = armLocked(*it, it->scheduled.nextFireDate - now);
      deliver = false;
    } else if (interval > 0) {
      // A phone that was off for a year shows a repeating notification once, not once per
      // minute it missed: of the times passed (or about to be, by the clock's advance under
      // way) only the latest is delivered, at its own time, so that deliveries of different
      // notifications keep the order of their dates. Skipping ahead is not saved: the delivery
      // it leads to, inside the same advance, saves the entry as it then is.
      // A series that began longer ago than any timer waits starts over from now: counting its
      // times from there would be all rounding.
      const double first =
          now - it->scheduled.nextFireDate > kFarthestSeconds ? now : it->scheduled.nextFireDate;
      const double latest = latestOccurrence(first, interval, now + ahead);
      if (latest > now + kReachedSlack) {
        // Within what is left of the advance even where rounding would put it a hair past.
        it->scheduled.nextFireDate = latest;
        rearm = armLocked(*it, std::min(latest - now, ahead));
        deliver = false;
      } else {
        it->scheduled.nextFireDate = latestOccurrence(first, interval, now) + interval;
        rearm = armLocked(*it, it->scheduled.nextFireDate - now);
      }
    } else {
      entries_.erase(it);
    }
  }
  if (rearm) rearm();
  if (!deliver) return;
  changed_();
  fired_(notification);
}
