#pragma once
// The application-wide URL cache. Image GETs are routed to the image loader: answered from its
// cache when it holds the image, otherwise left to the network while the loader makes a copy:
// from the bytes of that very response when its loading system hands them over, otherwise by a
// download of its own. Other GETs get no answer; other methods get the base class's. It also owns
// the paths of the disk response store ("URLCACHE" under diskPath) and removes its files with the
// base storage.
//
// The disk response store (dataFromRequest) keeps whole responses per URL: the body in a data
// file, its time, MIME type and text encoding name in an information file (an XML property list
// that other tools read), answered while fresh and fetched in the background otherwise.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "cache/AnswerBytesMemo.h"
#include "cache/InfoFileMemo.h"
#include "cache/StoreNameMemo.h"
#include "platform/foundation/NSDate.h"
#include "platform/foundation/NSURLCache.h"
#include "platform/foundation/NSURLResponse.h"

class ImageCache;

class CorvelURLCache : public NSURLCache {
 public:
  // The plain initializer: no disk path, cacheTime 0, no in-flight table.
  CorvelURLCache();
  // The designated initializer. diskPath goes to the base class as given; none means the user's
  // caches directory for this class's own paths.
  CorvelURLCache(std::size_t memoryCapacity, std::size_t diskCapacity,
                 std::optional<std::string> diskPath, std::int32_t cacheTime);
  static Ref<CorvelURLCache> initWithMemoryCapacitydiskCapacitydiskPathcacheTime(
      std::size_t memoryCapacity, std::size_t diskCapacity, std::optional<std::string> diskPath,
      std::int32_t cacheTime);
  ~CorvelURLCache() override;

  // Called on loading threads, several at once.
  Ref<NSCachedURLResponse> cachedResponseForRequest(const NSURLRequest& request) override;
  void removeAllCachedResponses() override;
  void removeCachedResponseForRequest(const NSURLRequest& request) override;

  std::string cacheFolder() const;
  void deleteCacheFolder();
  // Store folder + "/" + name, creating the folder when it is missing; none without a diskPath,
  // and none for a name that is not one plain file name (empty, "." or "..", or with a "/" or a
  // NUL), so that no removal of a file can reach the folder itself or beyond it.
  std::optional<std::string> cacheFilePath(const std::string& fileName);
  std::string cacheRequestFileName(const std::string& requestUrl) const;
  std::string cacheRequestOtherInfoFileName(const std::string& requestUrl) const;

  // The stored response for the request while it is fresh. Otherwise none, and a fetch of the
  // request starts in the background (unless one for the URL is under way) whose response later
  // lookups find. Safe from any thread. A plainly made cache has no store: none, nothing fetched.
  Ref<NSCachedURLResponse> dataFromRequest(const Ref<NSURLRequest>& request);
  // The store's freshness rule: with a positive cacheTime, the whole seconds of the stored time
  // (fraction dropped; none counts as 0) plus cacheTime, summed in 64 bits, must reach now.
  static bool storedResponseIsFresh(const std::optional<std::string>& time, std::int32_t cacheTime,
                                    NSTimeInterval now);

  std::int32_t cacheTime() const;
  void setCacheTime(std::int32_t seconds);
  std::optional<std::string> diskPath() const;
  void setDiskPath(std::optional<std::string> path);

  // The in-flight table of the disk response store (URL string -> true), guarded here because
  // lookups and fetch completions share it across threads. Absent on a plainly made cache, where
  // every call below does nothing and answers false.
  bool hasResponseDictionary() const;
  bool responseDictionaryContainsKey(const std::string& url) const;
  // Enters the URL unless it is already there; true when this call entered it.
  bool addResponseDictionaryKeyIfAbsent(const std::string& url);
  void removeResponseDictionaryKey(const std::string& url);

  // The host name that keeps an image from being routed (Settings.plist "SiteSecondHost"), read
  // when the cache is made; none or empty means no host is excluded.
  // Guarded like the other fields: loading threads read it while the main thread may set it.
  std::string siteSecondHost() const;
  void setSiteSecondHost(std::string host);

  // What the cache keeps in memory besides the base class's storage, for tests and measurements.
  // A memory warning empties them (the disk keeps what they were made from).
  const AnswerBytesMemo& answerMemo() const { return memos_->answers; }
  const InfoFileMemo& infoFileMemo() const { return memos_->info; }

 private:
  std::optional<std::string> storeFolder() const;
  // What a process that died while writing in the folder left behind goes, once per folder.
  void sweepStoreFolderOnce(const std::string& folder);
  // The store folder, created when it is missing; none without a diskPath.
  std::optional<std::string> existingStoreFolder();
  // The copy's bytes come from the request's own response when its loading system offers them.
  void startCopyDownload(const Ref<NSURL>& url, const std::string& urlString,
                         const Ref<ResponseBodyOffer>& offer);
  // The JPEG answer for the picture kept under the copy key, or none.
  Ref<NSData> copyAnswer(ImageCache& images, const std::string& copyKey);
  struct StorePaths {
    std::string data, info;
  };
  void startStoreFetch(const Ref<NSURLRequest>& request, const std::string& urlString,
                       NSTimeInterval askedAt, const StorePaths& paths);
  // Whether the stored entry at the paths is there and fresh at `now`.
  bool storedEntryIsFresh(const StorePaths& paths, NSTimeInterval now);
  static void storeFetchedResponse(const Ref<NSURLResponse>& response, const Ref<NSData>& data,
                                   const std::string& urlString, NSTimeInterval askedAt,
                                   const StorePaths& paths);

  // Counts removeAllCachedResponses: a fetch that was under way when the store was emptied
  // stores nothing, so the purge is not undone by an answer that arrives after it.
  std::atomic<std::uint64_t> purges_{0};
  // What is kept in memory of the store's information files (so that a hit stats its file
  // instead of parsing it) and of the routing's answers. Shared with the memory warning's
  // observer, so that a warning racing with the cache's destruction still finds them.
  struct Memos {
    InfoFileMemo info;
    AnswerBytesMemo answers;
  };
  void emptyMemosOnMemoryWarning();
  const std::shared_ptr<Memos> memos_ = std::make_shared<Memos>();
  StoreNameMemo storeNames_;
  mutable std::mutex mutex_;
  std::int32_t cacheTime_ = 0;
  std::optional<std::string> diskPath_;
  std::optional<std::unordered_map<std::string, bool>> responseDictionary_;
  std::string siteSecondHost_;
  // The store folder whose interrupted writes this cache has had swept, so that a hit does not
  // ask again.
  std::string sweptFolder_;
};
