#pragma once
// A point in time, in seconds since 1970-01-01 00:00:00 UTC. "Now" reads the wall clock as
// moved by the main run loop's clock, so a test that advances the run loop's manual clock sees
// dates move by the same amount (and a fire date falls due with the timer set for it).
#include <string>

#include "platform/foundation/NSObject.h"

using NSTimeInterval = double;

enum NSComparisonResult { NSOrderedAscending = -1, NSOrderedSame = 0, NSOrderedDescending = 1 };

class NSDate : public NSObject {
 public:
  explicit NSDate(NSTimeInterval secondsSince1970) : seconds_(secondsSince1970) {}

  static Ref<NSDate> date();  // now
  static Ref<NSDate> dateWithTimeIntervalSinceNow(NSTimeInterval seconds);
  static Ref<NSDate> dateWithTimeIntervalSince1970(NSTimeInterval seconds);
  static NSTimeInterval nowSince1970();

  NSTimeInterval timeIntervalSince1970() const { return seconds_; }
  NSTimeInterval timeIntervalSinceNow() const { return seconds_ - nowSince1970(); }
  NSTimeInterval timeIntervalSinceDate(const NSDate& other) const {
    return seconds_ - other.seconds_;
  }
  Ref<NSDate> dateByAddingTimeInterval(NSTimeInterval seconds) const {
    return std::make_shared<NSDate>(seconds_ + seconds);
  }
  NSComparisonResult compare(const NSDate& other) const;
  bool isEqualToDate(const NSDate& other) const { return seconds_ == other.seconds_; }

  // "2026-12-13 14:49:45 +0000": whole seconds, in UTC.
  std::string description() const override;

 private:
  NSTimeInterval seconds_;
};
