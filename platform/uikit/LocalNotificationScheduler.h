#pragma once
// The local notifications that wait for their fire date. Each entry has a timer on the main run
// loop; when it falls due the entry is delivered, and a repeating one moves on to its first time
// after now and stays until cancelled. When the clock passes several times of a repeating one
// at once (a late timer, a large advance of the clock), it is delivered once, at the latest of
// them, so that the work of any one advance is bounded by the number of entries. Its own lock
// guards the entries; it is never held while the handlers run, so they may call back in (cancel
// from inside a delivery, say).
//
// Handlers, both on the main thread: `fired` once per firing, after `changed`; `changed` after
// every change of the entries (a schedule, a firing, a cancel that found something), so the
// owner can persist them; not for a skip to the latest time passed, whose firing follows within
// the same advance. Restoring saved entries and arming them at launch change nothing.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/uikit/DeviceRecord.h"

class LocalNotificationScheduler : public std::enable_shared_from_this<LocalNotificationScheduler> {
 public:
  using Fired = std::function<void(const Ref<UILocalNotification>&)>;
  using Changed = std::function<void()>;

  static std::shared_ptr<LocalNotificationScheduler> make(Fired fired, Changed changed);

  // Saved entries, unarmed until armWaiting(): a device that has not launched fires nothing.
  void restore(std::vector<ScheduledNotification> entries);
  // Arms every unarmed entry for its fire date; one that is past due fires at once.
  void armWaiting(double now);
  // Keeps the notification (the caller's copy) until fireDate; now: the wall time (seconds).
  void schedule(Ref<UILocalNotification> notification, double fireDate, double now);
  // Drops every entry that is this notification or equal to it; answers whether any was.
  bool cancel(const Ref<UILocalNotification>& notification);
  bool cancelAll();

  std::vector<Ref<UILocalNotification>> notifications() const;
  std::vector<ScheduledNotification> entries() const;

  LocalNotificationScheduler(Fired fired, Changed changed);

 private:
  struct Entry {
    std::uint64_t serial;
    ScheduledNotification scheduled;
    std::uint64_t timer = 0;  // the armed timer; older timers of this entry do nothing
  };
  std::function<void()> armLocked(Entry& entry, double delaySeconds);
  void fire(std::uint64_t serial, std::uint64_t timer);

  Fired fired_;
  Changed changed_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t nextSerial_ = 1;
  std::uint64_t nextTimer_ = 1;
  // The wall time (seconds since 1970) minus the run loop's clock, as the last caller's `now`
  // said: a timer reads the wall time off the loop's clock, which is what the device's advances
  // move.
  double wallMinusLoop_ = 0;
};
