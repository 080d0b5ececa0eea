#include "platform/foundation/NSTimeZone.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace {

// "…/zoneinfo/Europe/Paris" names the zone "Europe/Paris".
std::string nameFromZoneFile(const std::string& path) {
  static const std::string marker = "zoneinfo/";
  auto at = path.rfind(marker);
  if (at == std::string::npos) return {};
  auto name = path.substr(at + marker.size());
  // Some systems keep "posix/" and "right/" variants of the same zones.
  for (const char* variant : {"posix/", "right/"})
    if (name.rfind(variant, 0) == 0) name = name.substr(std::string(variant).size());
  return name;
}

}  // namespace

std::string NSTimeZone::zoneName(const char* tzVariable, const std::string& localtimeLink) {
  if (tzVariable && *tzVariable) {
    std::string tz = tzVariable;
    if (tz.front() == ':') tz.erase(0, 1);
    if (!tz.empty() && tz.front() == '/') {
      if (auto name = nameFromZoneFile(tz); !name.empty()) return name;
    } else if (!tz.empty()) {
      return tz;
    }
  }
  if (auto name = nameFromZoneFile(localtimeLink); !name.empty()) return name;
  return "UTC";
}

Ref<NSTimeZone> NSTimeZone::defaultTimeZone() {
  std::error_code ec;
  auto link = std::filesystem::read_symlink("/etc/localtime", ec);
  std::string name = zoneName(std::getenv("TZ"), ec ? std::string() : link.string());
  // The C library reads the same TZ and /etc/localtime, so its local time is this zone's;
  // tzset() makes it read TZ again, as the reentrant conversion alone may not.
  tzset();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  long offset = 0;
  std::string abbreviation = "UTC";
  if (localtime_r(&now, &local)) {
    offset = local.tm_gmtoff;
    if (local.tm_zone) abbreviation = local.tm_zone;
  }
  return std::make_shared<NSTimeZone>(std::move(name), offset, std::move(abbreviation));
}

std::string NSTimeZone::description() const {
  return name_ + " (" + abbreviation_ + ") offset " + std::to_string(secondsFromGMT_);
}
