#include "host/desktop/RefusalLog.h"

#include <utility>

#include "platform/foundation/NSLog.h"

namespace {

// 19990 as "19,990": a count a person reads at a glance.
std::string refusalLogCount(std::size_t n) {
  // Built front to back: GCC 12 sees a false overlap in inserting into the string it reads.
  const std::string digits = std::to_string(n);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

}  // namespace

RefusalLog::RefusalLog(std::size_t perMinute, Clock clock)
    : perWindow_(perMinute), clock_(std::move(clock)) {}

void RefusalLog::refused(const std::string& kind, const std::string& line) {
  const auto now = clock_();
  std::size_t unloggedBefore = 0;
  {
    std::lock_guard lock(mutex_);
    auto [it, fresh] = kinds_.try_emplace(kind);
    Kind& k = it->second;
    if (fresh || now - k.windowStart >= kWindow) {
      unloggedBefore = k.unlogged;
      k = Kind{now, 0, 0};
    }
    if (k.logged >= perWindow_) {
      ++k.unlogged;
      return;
    }
    ++k.logged;
  }
  if (unloggedBefore == 0)
    NSLog("%@", line);
  else
    NSLog("%@ (and %@ more in the minute before)", line, refusalLogCount(unloggedBefore));
}
