#pragma once
// The banners the console has shown, by the id it printed with each, so that `tap-banner` takes
// that id. A notification's delivery id ("n1") is taken as well: it still names the notification
// once its banner has gone, and after a restart, when no banner of this run shows it.
// Not thread-safe: its owner guards it.
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

class BannerIds {
 public:
  // As many as the device keeps delivered notifications: an older banner's notification has
  // left the device anyway.
  static constexpr std::size_t kRemembered = 64;

  // A banner was shown as `presentation`; its fields name the delivery (`notification`).
  void shown(std::uint64_t presentation, const nlohmann::json& fields);
  // The delivery id that the person's `tapped` names: a shown banner's, or `tapped` itself.
  std::string deliveryId(const std::string& tapped) const;

 private:
  std::deque<std::pair<std::uint64_t, std::string>> shown_;
};
