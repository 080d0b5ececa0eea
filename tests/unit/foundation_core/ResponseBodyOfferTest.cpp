// The offer of a response's body: one taker, told exactly once, never left waiting.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/foundation/ResponseBodyOffer.h"

namespace {

struct Heard {
  int times = 0;
  Ref<NSData> body;
};

ResponseBodyOffer::Taker recordInto(Heard& heard) {
  return [&heard](Ref<NSURLResponse>, Ref<NSData> body) {
    ++heard.times;
    heard.body = std::move(body);
  };
}

Ref<NSURLResponse> response() {
  return std::make_shared<NSURLResponse>(NSURL::URLWithString("http://a.test/p.jpg"), std::nullopt,
                                         5, std::nullopt);
}

TEST(ResponseBodyOffer, OneTakerHearsOnceWhateverTheLoadingSystemDoes) {
  struct Case {
    const char* name;
    std::size_t bound;
    bool deliver;    // else declined
    bool heardBody;  // the bytes, or none
  };
  const Case cases[] = {
      {"delivered", 5, true, true},
      {"over the taker's bound", 4, true, false},
      {"declined", 5, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Heard first, second;
    auto offer = std::make_shared<ResponseBodyOffer>();
    ASSERT_TRUE(offer->take(c.bound, recordInto(first)));
    EXPECT_FALSE(offer->take(c.bound, recordInto(second)));
    ASSERT_TRUE(offer->keep());
    EXPECT_EQ(offer->maxBytes(), c.bound);
    if (c.deliver) {
      offer->deliver(response(), NSData::dataWithString("bytes"));
    } else {
      offer->decline();
    }
    // Anything after the first word is dropped, and so is the destruction.
    offer->deliver(response(), NSData::dataWithString("bytes"));
    offer->decline();
    offer.reset();
    EXPECT_EQ(first.times, 1);
    EXPECT_EQ(first.body != nullptr, c.heardBody);
    EXPECT_EQ(second.times, 0);
  }
}

TEST(ResponseBodyOffer, AnOfferNobodyTookIsWithdrawnAndALateTakerRefused) {
  Heard late;
  auto offer = std::make_shared<ResponseBodyOffer>();
  EXPECT_FALSE(offer->keep());
  EXPECT_FALSE(offer->take(5, recordInto(late)));
  offer->deliver(response(), NSData::dataWithString("bytes"));
  EXPECT_EQ(late.times, 0);
}

TEST(ResponseBodyOffer, ATakerIsToldWhenTheLoadingSystemGoesAwayOrItThrows) {
  Heard owed;
  auto offer = std::make_shared<ResponseBodyOffer>();
  ASSERT_TRUE(offer->take(5, recordInto(owed)));
  ASSERT_TRUE(offer->keep());
  offer.reset();
  EXPECT_EQ(owed.times, 1);
  EXPECT_EQ(owed.body, nullptr);

  auto throwing = std::make_shared<ResponseBodyOffer>();
  ASSERT_TRUE(throwing->take(
      5, [](Ref<NSURLResponse>, Ref<NSData>) { throw std::runtime_error("taker failed"); }));
  ASSERT_TRUE(throwing->keep());
  EXPECT_NO_THROW(throwing->deliver(response(), NSData::dataWithString("bytes")));
}

}  // namespace
