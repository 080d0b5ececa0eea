#include "platform/foundation/NSDate.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/foundation/RunLoop.h"

NSTimeInterval NSDate::nowSince1970() {
  using namespace std::chrono;
  // With a manual run loop clock the difference is the time the clock has been moved (minus
  // the real time that passed since it stopped); otherwise it is close to zero.
  auto loopOffset = RunLoop::main().now() - RunLoop::Clock::now();
  auto wall =
      system_clock::now().time_since_epoch() + duration_cast<system_clock::duration>(loopOffset);
  return duration<double>(wall).count();
}

Ref<NSDate> NSDate::date() {
  return std::make_shared<NSDate>(nowSince1970());
}

Ref<NSDate> NSDate::dateWithTimeIntervalSinceNow(NSTimeInterval seconds) {
  return std::make_shared<NSDate>(nowSince1970() + seconds);
}

Ref<NSDate> NSDate::dateWithTimeIntervalSince1970(NSTimeInterval seconds) {
  return std::make_shared<NSDate>(seconds);
}

NSComparisonResult NSDate::compare(const NSDate& other) const {
  if (seconds_ < other.seconds_) return NSOrderedAscending;
  if (seconds_ > other.seconds_) return NSOrderedDescending;
  return NSOrderedSame;
}

std::string NSDate::description() const {
  auto whole = static_cast<std::time_t>(std::floor(seconds_));
  std::tm utc{};
  if (!gmtime_r(&whole, &utc)) return "(invalid date)";
  char text[48];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return text;
}
