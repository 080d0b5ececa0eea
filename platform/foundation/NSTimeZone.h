#pragma once
// The process's time zone: named by TZ, else by the /etc/localtime link, else "UTC".
#include <string>

#include "platform/foundation/NSObject.h"

class NSTimeZone : public NSObject {
 public:
  NSTimeZone(std::string name, long secondsFromGMT, std::string abbreviation)
      : name_(std::move(name)),
        secondsFromGMT_(secondsFromGMT),
        abbreviation_(std::move(abbreviation)) {}

  static Ref<NSTimeZone> defaultTimeZone();
  static Ref<NSTimeZone> systemTimeZone() { return defaultTimeZone(); }
  // The zone name that TZ and /etc/localtime give ("Europe/Paris"); "UTC" when neither does.
  static std::string zoneName(const char* tzVariable, const std::string& localtimeLink);

  const std::string& name() const { return name_; }
  long secondsFromGMT() const { return secondsFromGMT_; }
  const std::string& abbreviation() const { return abbreviation_; }
  // "Europe/Paris (CET) offset 3600"
  std::string description() const override;

 private:
  std::string name_;
  long secondsFromGMT_;
  std::string abbreviation_;
};
