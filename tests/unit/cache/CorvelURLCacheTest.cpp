#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "RoutingCacheFixture.h"
#include "cache/CorvelURLCache.h"
#include "cache/Util.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSNotificationCenter.h"

namespace fs = std::filesystem;

namespace {

TEST_F(CorvelURLCacheTest, RoutesOnlyGetsForImageSuffixesOffTheSecondHost) {
  struct Case {
    std::string method;
    std::string path;
    bool toSlow;  // counted as an image request
    bool routed;  // went on to the image loader
  };
  // The sandbox server's address is the real host here, so the second host's name stands in the
  // path. Finding it there is enough to keep an image from being routed.
  const std::string second = std::string("/") + kSecondHost;
  // The suffix is judged at the end of the whole URL, query and fragment included:
  // "photo.jpg?size=2" is no image, while "y.png?from=...&as=.png" is one. Letter case doesn't
  // matter for the suffix (".JPG", ".TIFF"), but it does for the second host: the path with its
  // name in capitals is still routed.
  const Case cases[] = {
      {"POST", "/post/a.png", false, false},
      {"GET", "/style.css", false, false},
      {"GET", "/index.html", false, false},
      {"GET", "/q/photo.jpg?size=2", false, false},
      {"GET", "/f/photo.jpg#top", false, false},
      {"GET", "/u/photo.JPG", true, true},
      {"GET", "/t/scan.TIFF", true, true},
      {"GET", "/j/pic.jfif", true, true},
      {"GET", second + "/a.png", true, false},
      {"GET", "/caps/M.CORVEL-SITE.TEST/b.png", true, true},
      {"GET", "/via/x.png?from=" + std::string(kSecondHost), false, false},
      // An image whose URL names the second host only in its query is not routed either.
      {"GET", "/via/y.png?from=" + std::string(kSecondHost) + "&as=.png", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    // The route is the path without query or fragment; with neither present, find_first_of gives
    // npos and substr keeps the whole path.
    sandbox.serve(c.path.substr(0, c.path.find_first_of("?#")), png, "image/png");
    sandbox.log().clear();
    const std::string u = url(c.path);
    EXPECT_FALSE(ask(u, c.method));
    // The two log lines spell the URL differently: "toSlow:" in lower case, "requestURLSTR:" as it
    // was asked.
    EXPECT_EQ(sandbox.log().contains("toSlow:" + ns::lowercase(u)), c.toSlow);
    EXPECT_EQ(sandbox.log().contains("requestURLSTR:" + u), c.routed);
  }
  // Downloads run on after the request has returned, so they must finish before the server's
  // counts mean anything. No two cases share a path, so each count belongs to one case.
  ASSERT_TRUE(sandbox.settle());
  // Exactly the routed ones were fetched, once each.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(sandbox.server().requestCount(c.path.substr(0, c.path.find_first_of("?#"))),
              c.routed ? 1u : 0u);
  }
}

TEST_F(CorvelURLCacheTest, NonImageGetsNeverGetTheBaseAnswer) {
  auto request = ImageRoutingSandbox::request(url("/style.css"));
  auto stored = std::make_shared<NSCachedURLResponse>(
      std::make_shared<NSURLResponse>(request->URL(), "text/css", 3, std::nullopt),
      NSData::dataWithString("a{}"));
  cache->storeCachedResponse(stored, *request);
  // Shows that the base does hold the response, so the miss on the next line is the override's
  // decision and not an empty storage.
  ASSERT_TRUE(cache->NSURLCache::cachedResponseForRequest(*request));
  EXPECT_FALSE(cache->cachedResponseForRequest(*request));
}

TEST_F(CorvelURLCacheTest, OtherMethodsGetTheBaseAnswerForTheirOwnMethod) {
  // The base keeps answers of GETs only: one stored for the URL is the GET's, and a request of
  // another method, the same URL included, gets the base's answer for that method: none.
  const std::string u = url("/img/stored.png");
  auto get = ImageRoutingSandbox::request(u);
  cache->storeCachedResponse(
      std::make_shared<NSCachedURLResponse>(
          std::make_shared<NSURLResponse>(get->URL(), "image/png", 3, std::nullopt),
          NSData::dataWithString("png")),
      *get);
  ASSERT_TRUE(cache->NSURLCache::cachedResponseForRequest(*get));
  // "get" counts as another method: the comparison with GET is case-sensitive.
  for (const char* method : {"POST", "get", "HEAD"}) {
    SCOPED_TRACE(method);
    auto other = ImageRoutingSandbox::request(u, method);
    EXPECT_EQ(cache->cachedResponseForRequest(*other),
              cache->NSURLCache::cachedResponseForRequest(*other));
    // The comparison above would also pass if both gave the same stored answer; this pins it to
    // none.
    EXPECT_FALSE(cache->cachedResponseForRequest(*other));
  }
  EXPECT_FALSE(sandbox.log().contains("toSlow:" + ns::lowercase(u))) << "nothing was routed";
  EXPECT_FALSE(sandbox.log().contains("requestURLSTR:" + u));
}

TEST_F(CorvelURLCacheTest, TheCopyKeyIsTheDigestOfTheURLAsGiven) {
  sandbox.serve("/Mixed/Photo.PNG", png, "image/png");
  const std::string u = url("/Mixed/Photo.PNG");
  EXPECT_FALSE(ask(u));
  EXPECT_TRUE(sandbox.log().contains("toSlow:" + ns::lowercase(u)));
  ASSERT_TRUE(sandbox.runUntil([&] { return sandbox.log().contains("缓存成功"); }));
  auto imageCache = sandbox.loader()->imageCache();
  // The digest is taken from the mixed-case URL. Lower-casing serves the suffix check and the log;
  // a key made from it would let two URLs differing only in case share one copy.
  EXPECT_TRUE(imageCache->imageFromMemoryCacheForKey(Util::md5Hash(u)));
  EXPECT_FALSE(imageCache->imageFromMemoryCacheForKey(Util::md5Hash(ns::lowercase(u))));
  EXPECT_TRUE(ask(u));
}

TEST_F(CorvelURLCacheTest, FirstRequestMissesThenTheCopyIsAnsweredAsFullQualityJpeg) {
  // The delay holds the first transfer open for 100 ms, so that the second request arrives while
  // it is still running.
  sandbox.server().route("/img/a.png", {.headers = {{"Content-Type", "image/png"}},
                                        .body = png,
                                        .delay = std::chrono::milliseconds(100)});
  const std::string u = url("/img/a.png");
  // Two misses while the transfer runs still make one download.
  EXPECT_FALSE(ask(u));
  EXPECT_FALSE(ask(u));
  ASSERT_TRUE(sandbox.runUntil([&] { return sandbox.log().contains("缓存成功"); }));
  // This line is logged when the loader already has the image, which was not so for either of the
  // two misses.
  EXPECT_FALSE(sandbox.log().contains("存在"));

  auto answer = ask(u);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(sandbox.log().contains("存在"));
  EXPECT_EQ(answer->response()->URL()->absoluteString(), u);
  // The answer carries neither a type nor an encoding, although the server sent image/png; its
  // length is that of the JPEG body, not of the PNG.
  EXPECT_FALSE(answer->response()->MIMEType());
  EXPECT_FALSE(answer->response()->textEncodingName());
  EXPECT_EQ(answer->response()->expectedContentLength(),
            static_cast<long long>(answer->data()->length()));
  // The body is the server's picture, encoded as JPEG at quality 1.0.
  auto original = UIImage::imageWithData(NSData::dataWithString(png));
  // The same picture through the same encoder must give identical bytes; a lower quality or a
  // second encoding would differ.
  EXPECT_EQ(answer->data()->bytes(), UIImageJPEGRepresentation(original, 1.0)->bytes());
  // Both keys hold the image: the loader's own and the copy key.
  auto imageCache = sandbox.loader()->imageCache();
  EXPECT_TRUE(imageCache->imageFromMemoryCacheForKey(u));
  EXPECT_TRUE(imageCache->imageFromMemoryCacheForKey(Util::md5Hash(u)));

  ASSERT_TRUE(sandbox.settle());
  // Two requests shared one transfer, yet each has its own completion: one fetch here, two success
  // lines below.
  EXPECT_EQ(sandbox.server().requestCount("/img/a.png"), 1u);
  EXPECT_EQ(sandbox.log().count("缓存成功"), 2u);  // each caller is told
}

TEST_F(CorvelURLCacheTest, AHitSurvivesTheMemoryCacheBeingEmptied) {
  sandbox.serve("/img/b.gif", fixtures::asString(fixtures::gif(12, 12, true, true)), "image/gif");
  const std::string u = url("/img/b.gif");
  EXPECT_FALSE(ask(u));
  ASSERT_TRUE(sandbox.runUntil([&] { return sandbox.log().contains("缓存成功"); }));
  auto first = ask(u);
  ASSERT_TRUE(first);
  // From here the answer can't rest on the image held in memory, and it must still be the same
  // bytes as before.
  sandbox.loader()->imageCache()->clearMemory();
  auto again = ask(u);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data()->bytes(), first->data()->bytes());
}

TEST_F(CorvelURLCacheTest, LostCopyIsNotAnsweredEmptyButFetchedAgain) {
  sandbox.serve("/img/c.png", png, "image/png");
  const std::string u = url("/img/c.png");
  EXPECT_FALSE(ask(u));
  ASSERT_TRUE(sandbox.runUntil([&] { return sandbox.log().contains("缓存成功"); }));
  // Removes the copy alone; the loader still has the image under the URL itself.
  sandbox.loader()->imageCache()->removeImageForKey(Util::md5Hash(u));
  // Without this the wait below would end at once on the success line of the first download.
  sandbox.log().clear();

  EXPECT_FALSE(ask(u));  // the loader has it, the copy is gone: no empty answer
  EXPECT_TRUE(sandbox.log().contains("存在"));
  ASSERT_TRUE(sandbox.runUntil([&] { return sandbox.log().contains("缓存成功"); }));
  EXPECT_TRUE(ask(u));
}

TEST_F(CorvelURLCacheTest, SecondHostComesFromTheBundleSettings) {
  const fs::path bundle = sandbox.device().folder() / "bundle";
  fs::create_directories(bundle);
  ns::writeFileAtomically(bundle / "Settings.plist",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<plist version=\"1.0\"><dict><key>SiteSecondHost</key>"
                          "<string>img.example.test</string></dict></plist>\n");
  // The bundle folder and main bundle are shared by the whole process, so both are put back at the
  // end. The check in between is an EXPECT, which lets the test go on to restore them even when it
  // fails.
  const auto previous = ns::Environment::bundleFolder();
  ns::Environment::setBundleFolder(bundle);
  NSBundle::reloadMainBundle();
  EXPECT_EQ(CorvelURLCache().siteSecondHost(), "img.example.test");
  ns::Environment::setBundleFolder(previous);
  NSBundle::reloadMainBundle();
}

TEST_F(CorvelURLCacheTest, RemoveAllLeavesTheImageLoaderAlone) {
  const std::string u = url("/img/kept.png");
  auto image = UIImage::imageWithData(NSData::dataWithString(png));
  // The last argument asks for a copy on disk as well, which the check at the end looks for.
  sandbox.loader()->imageCache()->storeImage(image, u, true);
  const fs::path root = sandbox.device().folder() / "root";
  CorvelURLCache withStore(0, 0, root.string(), 0);
  // Asking for a path creates the store folder, so the removal below has something to remove.
  ASSERT_TRUE(withStore.cacheFilePath("f"));
  withStore.removeAllCachedResponses();
  cache->removeAllCachedResponses();
  EXPECT_FALSE(fs::exists(root / "URLCACHE"));
  EXPECT_TRUE(sandbox.loader()->imageCache()->imageFromMemoryCacheForKey(u));
  EXPECT_TRUE(sandbox.loader()->diskImageExistsForURL(NSURL::URLWithString(u)));
}

class CorvelURLCacheFilesTest : public ::testing::Test {
 protected:
  DeviceSandbox device;
  // Initialized in order of declaration: the root needs the device's folder, and the store folder
  // needs the root. Neither is created here, as some tests check who creates them.
  fs::path root = device.folder() / "store-root";
  fs::path storeFolder = root / "URLCACHE";
  const std::string u = "http://example.test/a/b.png";
  const std::string other = "http://example.test/other.png";

  // A failed ASSERT returns from this helper only; the calling test carries on.
  void touch(const fs::path& p) { ASSERT_TRUE(ns::writeFileAtomically(p, "x")); }
  // A response in the base class's storage.
  static void storeInBase(CorvelURLCache& cache, const NSURLRequest& request) {
    cache.storeCachedResponse(
        std::make_shared<NSCachedURLResponse>(
            std::make_shared<NSURLResponse>(request.URL(), "image/png", 1, std::nullopt),
            NSData::dataWithString("x")),
        request);
  }
};

TEST_F(CorvelURLCacheFilesTest, FileNamesAreDigestsOfTheUrlText) {
  CorvelURLCache cache(0, 0, root.string(), 60);
  EXPECT_EQ(cache.cacheFolder(), "URLCACHE");
  EXPECT_EQ(cache.cacheRequestFileName(u), Util::md5Hash(u));
  EXPECT_EQ(cache.cacheRequestOtherInfoFileName(u), Util::md5Hash(u + "-otherInfo"));
  // The suffix joins the URL before hashing, so the name is a plain digest of 32 characters with
  // nothing after it.
  EXPECT_NE(cache.cacheRequestOtherInfoFileName(u), Util::md5Hash(u) + "-otherInfo");
  EXPECT_EQ(cache.cacheRequestOtherInfoFileName(u).size(), 32u);
  // Working out names touches no disk; the request for a path just below is what creates the
  // folder.
  EXPECT_FALSE(fs::exists(storeFolder));
  EXPECT_EQ(cache.cacheFilePath("name"), (storeFolder / "name").string());
  EXPECT_TRUE(fs::is_directory(storeFolder));
}

TEST_F(CorvelURLCacheFilesTest, InitializersSetPropertiesAndFallBackToCaches) {
  // With no path given, this initializer falls back to the last caches folder. A negative cache
  // time is kept as it is, not raised to zero.
  CorvelURLCache designated(1, 2, std::nullopt, -5);
  const auto caches =
      NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true);
  ASSERT_FALSE(caches.empty());
  EXPECT_EQ(designated.diskPath(), caches.back());
  EXPECT_EQ(designated.cacheTime(), -5);
  EXPECT_TRUE(designated.hasResponseDictionary());
  // The result tells whether the key was new: true the first time, false for the repeat.
  EXPECT_TRUE(designated.addResponseDictionaryKeyIfAbsent(u));
  EXPECT_FALSE(designated.addResponseDictionaryKeyIfAbsent(u));
  EXPECT_TRUE(designated.responseDictionaryContainsKey(u));
  designated.removeResponseDictionaryKey(u);
  EXPECT_FALSE(designated.responseDictionaryContainsKey(u));

  // The default constructor sets up neither a path nor a dictionary: adding a key reports false,
  // and there is no file path to be had.
  CorvelURLCache plain;
  EXPECT_FALSE(plain.diskPath());
  EXPECT_EQ(plain.cacheTime(), 0);
  EXPECT_FALSE(plain.hasResponseDictionary());
  EXPECT_FALSE(plain.addResponseDictionaryKeyIfAbsent(u));
  EXPECT_FALSE(plain.cacheFilePath("x"));
}

TEST_F(CorvelURLCacheFilesTest, RemoveOneRequestTakesItsTwoFilesOnly) {
  CorvelURLCache cache(0, 0, root.string(), 0);
  fs::create_directories(storeFolder);
  // Two URLs with two files each, so that removing one URL's pair can be seen to spare the
  // other's.
  for (const auto& s : {u, other}) {
    touch(storeFolder / cache.cacheRequestFileName(s));
    touch(storeFolder / cache.cacheRequestOtherInfoFileName(s));
  }
  cache.removeCachedResponseForRequest(*ImageRoutingSandbox::request(u));
  EXPECT_FALSE(fs::exists(storeFolder / cache.cacheRequestFileName(u)));
  EXPECT_FALSE(fs::exists(storeFolder / cache.cacheRequestOtherInfoFileName(u)));
  EXPECT_TRUE(fs::exists(storeFolder / cache.cacheRequestFileName(other)));
  EXPECT_TRUE(fs::exists(storeFolder / cache.cacheRequestOtherInfoFileName(other)));
}

TEST_F(CorvelURLCacheFilesTest, RemoveOneRequestWithoutAStoreFolderLeavesItEmpty) {
  CorvelURLCache cache(0, 0, root.string(), 0);
  // Removal gets its file names through cacheFilePath, which creates the folder; hence an empty
  // folder afterwards although there was nothing to remove.
  cache.removeCachedResponseForRequest(*ImageRoutingSandbox::request(u));
  ASSERT_TRUE(fs::is_directory(storeFolder));
  EXPECT_TRUE(fs::is_empty(storeFolder));
}

TEST_F(CorvelURLCacheFilesTest, RemoveAllTakesTheStoreFolderAndTheBaseStorage) {
  CorvelURLCache cache(1 << 20, 1 << 20, root.string(), 0);
  auto request = ImageRoutingSandbox::request(u);
  storeInBase(cache, *request);
  ASSERT_TRUE(cache.NSURLCache::cachedResponseForRequest(*request));
  // A file one level down makes sure the folder is removed with its whole tree.
  fs::create_directories(storeFolder / "nested");
  touch(storeFolder / cache.cacheRequestFileName(u));
  touch(storeFolder / "nested" / "deep");

  cache.removeAllCachedResponses();
  EXPECT_FALSE(fs::exists(storeFolder));
  EXPECT_TRUE(fs::exists(root));
  EXPECT_FALSE(cache.NSURLCache::cachedResponseForRequest(*request));
  cache.removeAllCachedResponses();  // and again, with nothing there
  EXPECT_FALSE(fs::exists(storeFolder));
}

TEST_F(CorvelURLCacheFilesTest, APathIsMadeOnlyForOnePlainFileName) {
  CorvelURLCache cache(0, 0, root.string(), 0);
  fs::create_directories(storeFolder);
  touch(storeFolder / cache.cacheRequestFileName(u));
  // A real file next to the store folder, so "../outside" is refused for its form and not because
  // nothing is there.
  touch(root / "outside");
  // The last name is built with an explicit length of 3; without it the string would end at the
  // null byte and be the plain name "x".
  for (const std::string& name :
       {std::string(), std::string("."), std::string(".."), std::string("../outside"),
        std::string("a/b"), std::string("x\0y", 3)}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(cache.cacheFilePath(name));
  }
  EXPECT_TRUE(cache.cacheFilePath(cache.cacheRequestFileName(u)));
  // Removal goes through those paths: the folder and what is beside it stay.
  cache.removeCachedResponseForRequest(*ImageRoutingSandbox::request(other));
  EXPECT_TRUE(fs::exists(storeFolder / cache.cacheRequestFileName(u)));
  EXPECT_TRUE(fs::exists(root / "outside"));
}

TEST_F(CorvelURLCacheTest, TheSecondHostIsReadWholeWhileAnotherThreadSetsIt) {
  // A long name and a short one (kept inside the string object): a torn read shows neither.
  const std::string names[] = {std::string(200, 'h') + ".test", "s.test"};
  // Set before the thread starts, or the first reads could still see the host from SetUp and count
  // as torn.
  cache->setSiteSecondHost(names[0]);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) cache->setSiteSecondHost(names[i % 2]);
  });
  bool whole = true;
  // The result is only noted here and checked after the join, so the loop can stop at the first
  // bad read without leaving the writer running.
  for (int i = 0; i < 20000 && whole; ++i) {
    const std::string seen = cache->siteSecondHost();
    whole = seen == names[0] || seen == names[1];
  }
  // The writer loops until it sees this flag, so it has to be set before the join, which would
  // otherwise never return.
  stop = true;
  writer.join();
  EXPECT_TRUE(whole);
}

TEST_F(CorvelURLCacheFilesTest, EachRemovalIsAnnouncedOnceWhenNothingOfItIsLeft) {
  struct Case {
    const char* name;
    std::function<void(CorvelURLCache&, const NSURLRequest&)> remove;
  };
  const std::vector<Case> cases = {
      {"one",
       [](CorvelURLCache& c, const NSURLRequest& r) { c.removeCachedResponseForRequest(r); }},
      {"all", [](CorvelURLCache& c, const NSURLRequest&) { c.removeAllCachedResponses(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh cache for each way of removal, filled with one response in the base storage and one
    // file in the store folder.
    CorvelURLCache cache(1 << 20, 1 << 20, root.string(), 0);
    auto request = ImageRoutingSandbox::request(u);
    storeInBase(cache, *request);
    fs::create_directories(storeFolder);
    touch(storeFolder / cache.cacheRequestFileName(u));
    // Whoever hears it (the browser's cache) must find neither the response nor its file.
    std::vector<std::string> heard;
    // The state is read inside the callback, at the moment of the announcement; looking after the
    // removal would not show whether the notice came too early.
    NSNotificationCenter::defaultCenter().addObserver(
        this, NSURLCacheDidRemoveCachedResponsesNotification, [&](const NSNotification&) {
          const bool gone = !cache.NSURLCache::cachedResponseForRequest(*request) &&
                            !fs::exists(storeFolder / cache.cacheRequestFileName(u));
          heard.push_back(gone ? "gone" : "still there");
        });
    c.remove(cache, *request);
    // The callback holds references to this round's cache, request and list, so it must be gone
    // before they are.
    NSNotificationCenter::defaultCenter().removeObserver(this);
    // Exactly one entry: a second announcement would add another, and an early one would read
    // "still there".
    EXPECT_EQ(heard, std::vector<std::string>{"gone"});
  }
}

TEST_F(CorvelURLCacheFilesTest, WithoutADiskPathRemovalsTouchNoFiles) {
  // Where a cache made with the designated initializer and no path would keep its store.
  const auto caches =
      NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true);
  const fs::path cachesStore = fs::path(caches.back()) / "URLCACHE";
  fs::create_directories(cachesStore);
  CorvelURLCache plain;
  // The file lies just where a store in the caches folder would have it, so a removal that fell
  // back to that folder would delete it.
  touch(cachesStore / plain.cacheRequestFileName(u));
  plain.removeCachedResponseForRequest(*ImageRoutingSandbox::request(u));
  plain.removeAllCachedResponses();
  EXPECT_TRUE(fs::exists(cachesStore / plain.cacheRequestFileName(u)));
}

}  // namespace
