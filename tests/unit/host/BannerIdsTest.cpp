// The ids that `tap-banner` takes: the one printed with a banner, or the delivery id itself.
#include <gtest/gtest.h>

#include "host/phone/BannerIds.h"

namespace {

using nlohmann::json;

TEST(BannerIds, TakesAShownBannersIdOrADeliveryIdAndForgetsTheOldestPastItsBound) {
  BannerIds ids;
  ids.shown(5, {{"notification", "n1"}});
  ids.shown(9, {{"notification", "n2"}});
  ids.shown(11, {{"alertBody", "no delivery named"}});
  ids.shown(12, json::array({"not", "an", "object"}));
  // A number finds its delivery id when such a banner was shown with one. Anything else comes back
  // unchanged: 11 and 12 named no delivery, 6 was not shown, "5x" is not wholly a number, and the
  // longest one does not fit in 64 bits.
  const std::pair<const char*, const char*> cases[] = {
      {"5", "n1"},
      {"9", "n2"},
      {"n1", "n1"},
      {"n7", "n7"},
      {"11", "11"},
      {"12", "12"},
      {"6", "6"},
      {"5x", "5x"},
      {"", ""},
      {"-5", "-5"},
      {"99999999999999999999999", "99999999999999999999999"},
  };
  for (const auto& [tapped, delivery] : cases)
    EXPECT_EQ(ids.deliveryId(tapped), delivery) << "tapped " << tapped;

  // Exactly kRemembered new banners push out 5, while the first of them, 100, must still be known
  // along with the last.
  for (std::uint64_t i = 0; i < BannerIds::kRemembered; ++i)
    ids.shown(100 + i, {{"notification", "n" + std::to_string(100 + i)}});
  EXPECT_EQ(ids.deliveryId("5"), "5") << "the oldest is forgotten";
  EXPECT_EQ(ids.deliveryId("100"), "n100");
  EXPECT_EQ(ids.deliveryId(std::to_string(100 + BannerIds::kRemembered - 1)),
            "n" + std::to_string(100 + BannerIds::kRemembered - 1));
}

}  // namespace
