/*
 * Exercises how a time zone's name is chosen and how the process's own zone is reported. The
 * naming test passes the TZ text and the link target as arguments, so it leaves the environment
 * alone. The other test sets TZ for real through ScopedTz and then asks for the default zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/NSTimeZone.h"

namespace {

TEST(NSTimeZone, NameFromTzThenLocaltimeThenUtc) {
  // TZ wins over the link. A leading colon is dropped, and a path is cut after "zoneinfo/" and, if
  // present, "posix/", so the Shanghai link gives "Asia/Shanghai". An empty TZ or a lone colon
  // counts as unset, and a link outside the zone folder falls through to UTC.
  struct Case {
    const char* tz;
    const char* link;
    const char* name;
  } cases[] = {
      {"Europe/Paris", "/usr/share/zoneinfo/Asia/Tokyo", "Europe/Paris"},
      {":America/New_York", "", "America/New_York"},
      {":/usr/share/zoneinfo/Asia/Tokyo", "", "Asia/Tokyo"},
      {nullptr, "/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
      {"", "../usr/share/zoneinfo/posix/Asia/Shanghai", "Asia/Shanghai"},
      {nullptr, "/usr/share/zoneinfo/Etc/UTC", "Etc/UTC"},
      {nullptr, "", "UTC"},
      {":", "/etc/some-file", "UTC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.tz ? c.tz : "(unset)") << " / " << c.link);
    EXPECT_EQ(NSTimeZone::zoneName(c.tz, c.link), c.name);
  }
}

// Sets TZ for one test and puts the old value back.
class ScopedTz {
 public:
  explicit ScopedTz(const char* value) {
    // Copied into a string first, because setenv may invalidate the pointer getenv returned. An
    // unset variable leaves old_ empty, which differs from one set to "".
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", value, 1);
    tzset();
  }
  ~ScopedTz() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    // The C library keeps its own zone state, which tzset refreshes from TZ.
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(NSTimeZone, DefaultZoneReportsTheProcessZone) {
  // Tokyo is nine hours ahead: 9 * 3600 = 32400 seconds.
  struct Case {
    const char* tz;
    const char* description;
    long offset;
  } cases[] = {
      {"UTC", "UTC (UTC) offset 0", 0},
      {"Asia/Tokyo", "Asia/Tokyo (JST) offset 32400", 32400},  // no daylight saving time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    // Without the zone's data file the C library could not supply the offset. The skip ends the
    // whole test, but the UTC row, which needs no file, has run by then.
    if (std::string(c.tz) != "UTC" &&
        !std::filesystem::exists(std::string("/usr/share/zoneinfo/") + c.tz))
      GTEST_SKIP() << "zone data missing for " << c.tz;
    ScopedTz scoped(c.tz);
    auto zone = NSTimeZone::defaultTimeZone();
    EXPECT_EQ(zone->name(), c.tz);
    EXPECT_EQ(zone->secondsFromGMT(), c.offset);
    EXPECT_EQ(zone->description(), c.description);
  }
}

}  // namespace
