/*
 * Keeps a bounded list that pairs presentation ids with delivery ids and translates the first into
 * the second; text that matches no remembered banner comes back unchanged.
 */
#include "host/phone/BannerIds.h"

#include <charconv>

void BannerIds::shown(std::uint64_t presentation, const nlohmann::json& fields) {
  auto delivery = fields.is_object() ? fields.find("notification") : fields.end();
  if (delivery == fields.end() || !delivery->is_string()) return;
  shown_.emplace_back(presentation, delivery->get<std::string>());
  while (shown_.size() > kRemembered) shown_.pop_front();
}

std::string BannerIds::deliveryId(const std::string& tapped) const {
  std::uint64_t id = 0;
  const char* end = tapped.data() + tapped.size();
  auto [p, ec] = std::from_chars(tapped.data(), end, id);
  // "12abc" parses as 12 but stops before the end, so it is returned as typed, not taken for
  // banner 12.
  if (tapped.empty() || ec != std::errc() || p != end) return tapped;
  for (const auto& [presentation, delivery] : shown_)
    if (presentation == id) return delivery;
  return tapped;
}
