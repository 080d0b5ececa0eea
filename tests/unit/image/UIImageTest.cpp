/*
 * Checks the JPEG form of an image: the encoded bytes are kept for each quality and shared between
 * callers, and decoding them gives back nearly the same pixels. Pixel comparisons allow a small
 * tolerance because JPEG is lossy.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/uikit/UIImage.h"
#include "support/ImageFixtures.h"

namespace {

Ref<UIImage> decode(const fixtures::Bytes& bytes) {
  return UIImage::imageWithData(std::make_shared<NSData>(bytes));
}

TEST(UIImageJPEG, IsEncodedOnceAPerQualityAndShared) {
  auto image = decode(fixtures::png(64, 48));
  ASSERT_TRUE(image);
  auto first = UIImageJPEGRepresentation(image, 1.0);
  ASSERT_TRUE(first);
  // The same bytes object comes back: a second answer costs no encoding.
  EXPECT_EQ(UIImageJPEGRepresentation(image, 1.0).get(), first.get());
  auto low = UIImageJPEGRepresentation(image, 0.1);
  ASSERT_TRUE(low);
  EXPECT_NE(low.get(), first.get());
  EXPECT_LT(low->length(), first->length());
}

TEST(UIImageJPEG, RoundTripsAtFullQuality) {
  auto image = decode(fixtures::png(64, 48));
  auto back = UIImage::imageWithData(UIImageJPEGRepresentation(image, 1.0));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixelWidth(), 64u);
  EXPECT_EQ(back->pixelHeight(), 48u);
  EXPECT_FALSE(back->hasAlpha());
  int worst = 0;
  for (std::size_t i = 0; i < back->rgba().size(); ++i) {
    // Runs over every byte, alpha included, so worst ends as the largest error in any channel.
    worst = std::max(worst, std::abs(int(back->rgba()[i]) - int(image->rgba()[i])));
  }
  EXPECT_LE(worst, 4);
}

TEST(UIImageJPEG, FlattensAlphaOverWhite) {
  // Columns 0-7 are fully transparent, 8-15 half, the rest opaque.
  auto image = decode(fixtures::png(32, 16, true));
  ASSERT_TRUE(image && image->hasAlpha());
  auto back = UIImage::imageWithData(UIImageJPEGRepresentation(image, 1.0));
  ASSERT_TRUE(back);
  // Four bytes a pixel in rows of 32: at(12, 5, 0) reads byte (5 * 32 + 12) * 4 = 688, the red of
  // that pixel.
  auto at = [&](std::uint32_t x, std::uint32_t y, int c) {
    return int(back->rgba()[(y * 32 + x) * 4 + c]);
  };
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(at(2, 5, c), 255, 3);
  const auto half = fixtures::pixelAt(12, 5, true);
  // Half alpha counts as 128 of 255 and the white behind it as the other 127: a red of 100 would
  // give (12800 + 32385) / 255, about 177.
  EXPECT_NEAR(at(12, 5, 0), (half.r * 128 + 255 * 127) / 255, 4);
  const auto opaque = fixtures::pixelAt(24, 5, true);
  EXPECT_NEAR(at(24, 5, 0), opaque.r, 4);
}

TEST(UIImageJPEG, ConcurrentFirstRequestsAgreeOnOneResult) {
  auto image = decode(fixtures::jpeg(128, 128));
  std::vector<Ref<NSData>> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // Each thread writes only its own element of a vector sized beforehand, so no lock is needed.
    // i is captured by value because the loop goes on changing it.
    threads.emplace_back([&, i] { results[i] = UIImageJPEGRepresentation(image, 1.0); });
  }
  for (auto& t : threads) t.join();
  auto kept = UIImageJPEGRepresentation(image, 1.0);
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->bytes(), kept->bytes());
  }
}

}  // namespace
