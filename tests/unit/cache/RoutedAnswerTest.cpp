// What the routing answers for a picture that the image loader holds: the copy as the image
// cache would read it now, and what the cache keeps in memory of it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "RoutingCacheFixture.h"
#include "cache/Util.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "support/DiskQueueHolds.h"

namespace fs = std::filesystem;

namespace {

TEST_F(CorvelURLCacheTest, ACopyReplacedOnDiskIsAnsweredWithItsNewPicture) {
  sandbox.serve("/img/r.png", png, "image/png");
  const std::string u = url("/img/r.png");
  EXPECT_FALSE(ask(u));
  ASSERT_TRUE(sandbox.runUntil([&] { return sandbox.log().contains("缓存成功"); }));
  auto imageCache = sandbox.loader()->imageCache();
  imageCache->diskCache().waitForBackgroundWork();
  ASSERT_TRUE(keepAnswerFromFile(*cache, u));  // its answer is kept, by the file
  auto first = ask(u);
  ASSERT_TRUE(first);
  ASSERT_EQ(ask(u)->data()->bytes(), first->data()->bytes());

  auto other = UIImage::imageWithData(
      NSData::dataWithString(fixtures::asString(fixtures::gif(9, 7, false, false))));
  ASSERT_TRUE(other);
  imageCache->storeImage(other, Util::md5Hash(u), true);
  imageCache->diskCache().waitForBackgroundWork();
  imageCache->clearMemory();  // so that the answer comes from the file
  auto replaced = ask(u);
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced->data()->bytes(), first->data()->bytes());
  EXPECT_EQ(UIImage::imageWithData(replaced->data())->size().width, 9);
}

TEST_F(CorvelURLCacheTest, TheAnswerIsTheCopyTheImageCacheWouldReadNowMemoryFirst) {
  // An older picture is on disk under both keys and its answer is kept; then a newer one comes,
  // and the routing is asked at once, while memory and disk still hold different pictures.
  const std::string u = url("/img/m.png");
  const std::string copyKey = Util::md5Hash(u);
  auto images = sandbox.loader()->imageCache();
  auto older = UIImage::imageWithData(NSData::dataWithString(png));  // 20 wide
  auto newer = UIImage::imageWithData(
      NSData::dataWithString(fixtures::asString(fixtures::gif(9, 7, false, false))));
  ASSERT_TRUE(older && newer);
  const auto widthAnswered = [&]() -> double {
    auto answer = ask(u);
    auto image = answer ? UIImage::imageWithData(answer->data()) : nullptr;
    return image ? image->size().width : 0;
  };
  struct Case {
    const char* what;
    std::function<void(DiskQueueHolds&)> change;
    double width;         // answered at once
    double settledWidth;  // once the disk has caught up
  };
  const Case cases[] = {
      // What a disk write that was refused or failed leaves, too.
      {"the newer in memory only",
       [&](DiskQueueHolds&) { images->storeImage(newer, copyKey, false); }, 9, 9},
      {"the newer in memory, its disk write queued",
       [&](DiskQueueHolds&) { images->storeImage(newer, copyKey, true); }, 9, 9},
      {"memory emptied while the newer's disk write is queued",
       [&](DiskQueueHolds& holds) {
         images->storeImage(newer, copyKey, true);
         ASSERT_TRUE(holds.reached(DiskQueueHolds::Step::WriteBytesTaken));
         images->clearMemory();
       },
       9, 9},
      {"the newer in memory only, then memory emptied: the file's older one",
       [&](DiskQueueHolds&) {
         images->storeImage(newer, copyKey, false);
         images->clearMemory();
       },
       20, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    images->clearMemory();
    images->storeImage(older, u, true);
    images->storeImage(older, copyKey, true);
    images->diskCache().waitForBackgroundWork();
    ASSERT_TRUE(keepAnswerFromFile(*cache, u));
    ASSERT_EQ(widthAnswered(), 20);
    {
      DiskQueueHolds holds(images->diskCache(), copyKey);  // writes of the copy wait
      c.change(holds);
      EXPECT_EQ(widthAnswered(), c.width);
      EXPECT_EQ(widthAnswered(), c.width) << "asked again";
    }
    images->diskCache().waitForBackgroundWork();
    EXPECT_EQ(widthAnswered(), c.settledWidth);
  }
}

TEST_F(CorvelURLCacheTest, AMemoryWarningEmptiesWhatTheCacheKeepsInMemory) {
  // A cache with a store, holding an answer in its memo and a parsed information file.
  const fs::path root = sandbox.device().folder() / "warned";
  auto withStore = std::make_shared<CorvelURLCache>(0, 0, root.string(), 0);
  const std::string picture = url("/img/w.png");
  auto images = sandbox.loader()->imageCache();
  auto image = UIImage::imageWithData(NSData::dataWithString(png));
  images->storeImage(image, picture, true);
  images->storeImage(image, Util::md5Hash(picture), true);
  images->diskCache().waitForBackgroundWork();
  ASSERT_TRUE(keepAnswerFromFile(*withStore, picture));

  sandbox.serve("/page/p.js", "var p;", "text/javascript");
  auto stored = ImageRoutingSandbox::request(url("/page/p.js"));
  EXPECT_FALSE(withStore->dataFromRequest(stored));
  const auto deadline = std::chrono::steady_clock::now() + kLoadedMachineWait;
  while (withStore->infoFileMemo().entryCount() == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    withStore->dataFromRequest(stored);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(withStore->infoFileMemo().entryCount(), 1u);
  ASSERT_GT(withStore->answerMemo().byteCount(), 0u);

  NSNotificationCenter::defaultCenter().postNotificationName(
      UIApplicationDidReceiveMemoryWarningNotification);
  EXPECT_EQ(withStore->answerMemo().entryCount(), 0u);
  EXPECT_EQ(withStore->answerMemo().byteCount(), 0u);
  EXPECT_EQ(withStore->infoFileMemo().entryCount(), 0u);
  EXPECT_EQ(withStore->infoFileMemo().byteCount(), 0u);
  // Memory only: what is on disk is still answered, read again.
  const auto reads = withStore->infoFileMemo().fileReads();
  auto again = withStore->dataFromRequest(stored);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data()->view(), "var p;");
  EXPECT_EQ(withStore->infoFileMemo().fileReads(), reads + 1);
  EXPECT_TRUE(withStore->cachedResponseForRequest(*ImageRoutingSandbox::request(picture)));
}

}  // namespace
