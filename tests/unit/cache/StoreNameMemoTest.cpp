/*
 * Checks a bounded memo from URLs to pairs of names by handing it a compute function that counts
 * its runs. A hit shows as a count that did not move, and a URL that was not kept as one that rose
 * again.
 */
#include <gtest/gtest.h>

#include <string>

#include "cache/StoreNameMemo.h"

namespace {

struct Counting {
  int calls = 0;
  // The closure holds this, so the Counting must outlive it; closures from one Counting share its
  // count.
  StoreNameMemo::Compute compute() {
    return [this](const std::string& url) {
      ++calls;
      return StoreNameMemo::Names{"d:" + url, "i:" + url};
    };
  }
};

TEST(StoreNameMemo, AURLSeenAgainIsNotDigestedAgainAndGetsTheSameNames) {
  StoreNameMemo memo;
  Counting counting;
  auto first = memo.namesFor("http://a/1.png", counting.compute());
  auto again = memo.namesFor("http://a/1.png", counting.compute());
  auto other = memo.namesFor("http://a/2.png", counting.compute());
  EXPECT_EQ(counting.calls, 2);
  EXPECT_EQ(first.data, "d:http://a/1.png");
  EXPECT_EQ(again.info, "i:http://a/1.png");
  EXPECT_EQ(other.data, "d:http://a/2.png");
}

TEST(StoreNameMemo, StaysWithinItsBoundsAndStillAnswersRightWhenFull) {
  StoreNameMemo memo(/*maxEntries=*/4, /*maxBytes=*/1 << 20);
  Counting counting;
  for (int i = 0; i < 10; ++i) {
    auto url = "http://a/" + std::to_string(i);
    EXPECT_EQ(memo.namesFor(url, counting.compute()).data, "d:" + url);
    EXPECT_LE(memo.entryCount(), 4u);
  }
  EXPECT_EQ(counting.calls, 10);
}

TEST(StoreNameMemo, AVeryLongURLIsAnsweredButNotKept) {
  StoreNameMemo memo(/*maxEntries=*/16, /*maxBytes=*/1024);
  Counting counting;
  // The URL is 9 + 400 = 409 bytes and its names 411 each: 1231 together, against maxBytes of
  // 1024.
  const std::string url = "http://a/" + std::string(400, 'x');
  EXPECT_EQ(memo.namesFor(url, counting.compute()).info, "i:" + url);
  EXPECT_EQ(memo.namesFor(url, counting.compute()).info, "i:" + url);
  EXPECT_EQ(counting.calls, 2);
  EXPECT_EQ(memo.entryCount(), 0u);
}

}  // namespace
