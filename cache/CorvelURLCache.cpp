#include "cache/CorvelURLCache.h"

#include <array>
#include <string_view>

#include "cache/Util.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSNotificationCenter.h"
#include "platform/services/ImageLoader.h"

namespace {

// Compared with the end of the whole lowercased URL: "/A.JPG" counts as an image, "/a.jpg?x=1"
// does not.
constexpr std::array<std::string_view, 11> kImageSuffixes = {
    ".jpg", ".png", ".gif", ".bmp", ".dib", ".jpeg", ".ico", ".tif", ".jfif", ".jpe", ".tiff"};
constexpr const char* kCacheFolder = "URLCACHE";
constexpr const char* kOtherInfoSuffix = "-otherInfo";
constexpr double kAnswerJPEGQuality = 1.0;

std::string configuredSecondHost() {
  auto bundle = NSBundle::mainBundle();
  if (!bundle) return {};
  return bundle->stringSettingForKey("SiteSecondHost").value_or("");
}

}  // namespace

CorvelURLCache::CorvelURLCache() : siteSecondHost_(configuredSecondHost()) {
  emptyMemosOnMemoryWarning();
}

CorvelURLCache::CorvelURLCache(std::size_t memoryCapacity, std::size_t diskCapacity,
                               std::optional<std::string> diskPath, std::int32_t cacheTime)
    : NSURLCache(memoryCapacity, diskCapacity, diskPath),
      cacheTime_(cacheTime),
      responseDictionary_(std::unordered_map<std::string, bool>{}),
      siteSecondHost_(configuredSecondHost()) {
  if (diskPath) {
    diskPath_ = std::move(diskPath);
  } else {
    auto caches = NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true);
    if (!caches.empty()) diskPath_ = stringByExpandingTildeInPath(caches.back());
  }
  emptyMemosOnMemoryWarning();
}

// What the memos hold is made again from the disk when it is asked for, so a warning drops it
// whether or not this cache is the shared one that the application delegate empties.
void CorvelURLCache::emptyMemosOnMemoryWarning() {
  NSNotificationCenter::defaultCenter().addObserver(
      this, UIApplicationDidReceiveMemoryWarningNotification,
      [weakMemos = std::weak_ptr<Memos>(memos_)](const NSNotification&) {
        if (auto memos = weakMemos.lock()) {
          memos->info.clear();
          memos->answers.clear();
        }
      });
}

Ref<CorvelURLCache> CorvelURLCache::initWithMemoryCapacitydiskCapacitydiskPathcacheTime(
    std::size_t memoryCapacity, std::size_t diskCapacity, std::optional<std::string> diskPath,
    std::int32_t cacheTime) {
  // Shared ownership is required: startStoreFetch gives up when weak_from_this yields nothing.
  return std::make_shared<CorvelURLCache>(memoryCapacity, diskCapacity, std::move(diskPath),
                                          cacheTime);
}

CorvelURLCache::~CorvelURLCache() {
  NSNotificationCenter::defaultCenter().removeObserver(this);
}

Ref<NSCachedURLResponse> CorvelURLCache::cachedResponseForRequest(const NSURLRequest& request) {
  if (request.HTTPMethod() != "GET") return NSURLCache::cachedResponseForRequest(request);
  const Ref<NSURL>& url = request.URL();
  if (!url) return nullptr;
  const std::string& urlString = url->absoluteString();
  const std::string lower = ns::lowercase(urlString);

  bool isImage = false;
  for (auto suffix : kImageSuffixes) {
    if (ns::hasSuffix(lower, suffix)) {
      NSLog("toSlow:%@", lower);
      isImage = true;
      break;
    }
  }
  const std::string secondHost = siteSecondHost();
  const bool onSecondHost = !secondHost.empty() && urlString.find(secondHost) != std::string::npos;
  if (!isImage || onSecondHost) return nullptr;

  NSLog("requestURLSTR:%@", urlString);
  auto loader = ImageLoader::sharedLoader();
  if (!loader->diskImageExistsForURL(url)) {
    startCopyDownload(url, urlString, request.responseBodyOffer());
    return nullptr;
  }
  NSLog("存在");
  auto data = copyAnswer(*loader->imageCache(), Util::md5Hash(urlString));
  if (!data || data->length() == 0) {
    // The loader has the image but our copy is gone or unreadable: an empty answer would show a
    // broken image, so let the network serve this request and fetch the copy again.
    startCopyDownload(url, urlString, request.responseBodyOffer());
    return nullptr;
  }
  auto response = std::make_shared<NSURLResponse>(
      url, std::nullopt, static_cast<long long>(data->length()), std::nullopt);
  return std::make_shared<NSCachedURLResponse>(std::move(response), std::move(data));
}

// The copy as the image cache reads it now: memory first, then disk, where a write still queued
// comes before the file. The memo is kept by the file, so it may answer only when the read would
// go to the file, and it keeps only what was made from the file.
Ref<NSData> CorvelURLCache::copyAnswer(ImageCache& images, const std::string& copyKey) {
  // The picture keeps its JPEG forms, so an answer from memory is encoded once.
  if (auto image = images.imageFromMemoryCacheForKey(copyKey))
    return UIImageJPEGRepresentation(image, kAnswerJPEGQuality);
  const auto read = [&](bool* fromFile) -> Ref<NSData> {
    auto image = images.imageFromDiskCacheForKey(copyKey, fromFile);
    return image ? UIImageJPEGRepresentation(image, kAnswerJPEGQuality) : nullptr;
  };
  ImageDiskCache& disk = images.diskCache();
  if (!disk.readsFromFile(copyKey)) return read(nullptr);
  return memos_->answers.answerFor(disk.pathForKey(copyKey).string(), [&] {
    AnswerBytesMemo::Made made;
    made.bytes = read(&made.fromFile);
    return made;
  });
}

void CorvelURLCache::startCopyDownload(const Ref<NSURL>& url, const std::string& urlString,
                                       const Ref<ResponseBodyOffer>& offer) {
  auto loader = ImageLoader::sharedLoader();
  loader->downloadImageWithURL(
      url, ImageLoaderLowPriority, [](long long, long long) {},
      [loader, urlString](Ref<UIImage> image, Ref<NSError>, ImageCacheType, bool finished) {
        if (!finished || !image) return;
        const std::string copyKey = Util::md5Hash(urlString);
        loader->imageCache()->storeImage(image, copyKey, true);
        if (loader->imageCache()->imageFromMemoryCacheForKey(copyKey)) {
          NSLog("缓存成功");
        } else {
          NSLog("缓存失败");
        }
      },
      offer);
}

// Our files go before the base's responses: the base then tells the browser to drop its copies,
// which must not find ours still there to answer its next request with.
void CorvelURLCache::removeAllCachedResponses() {
  ++purges_;
  deleteCacheFolder();
  memos_->info.clear();
  memos_->answers.clear();
  NSURLCache::removeAllCachedResponses();
}

void CorvelURLCache::removeCachedResponseForRequest(const NSURLRequest& request) {
  if (request.URL()) {
    const std::string& urlString = request.URL()->absoluteString();
    auto dataPath = cacheFilePath(cacheRequestFileName(urlString));
    // Both names are hashed from the URL alone, so the files are found without reading either.
    auto infoPath = cacheFilePath(cacheRequestOtherInfoFileName(urlString));
    auto files = NSFileManager::defaultManager();
    if (dataPath) files->removeItemAtPath(*dataPath);
    if (infoPath) files->removeItemAtPath(*infoPath);
  }
  NSURLCache::removeCachedResponseForRequest(request);
}

std::string CorvelURLCache::cacheFolder() const {
  return kCacheFolder;
}

std::optional<std::string> CorvelURLCache::storeFolder() const {
  auto path = diskPath();
  if (!path) return std::nullopt;
  // For example, a diskPath of "/c" gives "/c/URLCACHE".
  return ns::format("%@/%@", *path, cacheFolder());
}

void CorvelURLCache::deleteCacheFolder() {
  if (auto folder = storeFolder()) NSFileManager::defaultManager()->removeItemAtPath(*folder);
}

std::optional<std::string> CorvelURLCache::existingStoreFolder() {
  auto folder = storeFolder();
  if (!folder) return std::nullopt;
  auto files = NSFileManager::defaultManager();
  // A plain file at this path also leaves this false, so it is treated like a missing folder.
  bool isDirectory = false;
  if (!files->fileExistsAtPathisDirectory(*folder, &isDirectory) || !isDirectory) {
    files->createDirectoryAtPathwithIntermediateDirectories(*folder, true);
  }
  return folder;
}

std::optional<std::string> CorvelURLCache::cacheFilePath(const std::string& fileName) {
  if (fileName.empty() || fileName == "." || fileName == ".." ||
      fileName.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
    return std::nullopt;
  }
  auto folder = existingStoreFolder();
  if (!folder) return std::nullopt;
  return *folder + "/" + fileName;
}

std::string CorvelURLCache::cacheRequestFileName(const std::string& requestUrl) const {
  // A URL contains slashes, which cacheFilePath refuses, so its hash serves as the file name.
  return Util::md5Hash(requestUrl);
}

std::string CorvelURLCache::cacheRequestOtherInfoFileName(const std::string& requestUrl) const {
  // The suffix is added before hashing, so this name shares no visible stem with the data file's.
  return Util::md5Hash(requestUrl + kOtherInfoSuffix);
}

std::string CorvelURLCache::siteSecondHost() const {
  std::lock_guard lock(mutex_);
  // Returned by value, so the caller's string stays intact when another thread sets a new host.
  return siteSecondHost_;
}

void CorvelURLCache::setSiteSecondHost(std::string host) {
  std::lock_guard lock(mutex_);
  siteSecondHost_ = std::move(host);
}

std::int32_t CorvelURLCache::cacheTime() const {
  std::lock_guard lock(mutex_);
  return cacheTime_;
}

void CorvelURLCache::setCacheTime(std::int32_t seconds) {
  std::lock_guard lock(mutex_);
  // Expiry is worked out at lookup, so a change also applies to entries already stored. With a
  // stored time of 1000.9 and 60 here, an entry is fresh up to 1060; zero or less means it does
  // not expire.
  cacheTime_ = seconds;
}

std::optional<std::string> CorvelURLCache::diskPath() const {
  std::lock_guard lock(mutex_);
  return diskPath_;
}

void CorvelURLCache::setDiskPath(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  // Files under the former path stay where they are; dataFromRequest sweeps the new folder before
  // its first use.
  diskPath_ = std::move(path);
}

bool CorvelURLCache::hasResponseDictionary() const {
  std::lock_guard lock(mutex_);
  return responseDictionary_.has_value();
}

bool CorvelURLCache::responseDictionaryContainsKey(const std::string& url) const {
  std::lock_guard lock(mutex_);
  return responseDictionary_ && responseDictionary_->count(url) > 0;
}

bool CorvelURLCache::addResponseDictionaryKeyIfAbsent(const std::string& url) {
  std::lock_guard lock(mutex_);
  // Test and insertion happen under one lock, so of two threads asking for the same URL just one
  // gets true and fetches. That caller must see the key removed again, or the URL is not fetched
  // any more.
  return responseDictionary_ && responseDictionary_->emplace(url, true).second;
}

void CorvelURLCache::removeResponseDictionaryKey(const std::string& url) {
  std::lock_guard lock(mutex_);
  if (responseDictionary_) responseDictionary_->erase(url);
}
