// The disk response store of CorvelURLCache: lookups on the caller's thread, fetches on an
// operation queue of their own, files written so that a crash never leaves a torn entry.
#include <cstdio>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>

#include "cache/CorvelURLCache.h"
#include "cache/StoredInfo.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSOperationQueue.h"
#include "platform/foundation/NSURLConnection.h"
#include "platform/foundation/PropertyList.h"

namespace {

constexpr const char* kTimeKey = StoredInfo::kTimeKey;
constexpr const char* kMIMETypeKey = StoredInfo::kMIMETypeKey;
constexpr const char* kTextEncodingNameKey = StoredInfo::kTextEncodingNameKey;
// An information file is a few hundred bytes; a much larger one is not ours.
constexpr std::size_t kMaxInfoBytes = 64u << 10;
// The bound that the URL loading puts on a body, so every response stored can be read back.
constexpr std::size_t kMaxDataBytes = 64u << 20;

// A MIME type or encoding name is a short printable ASCII token; what a server sends beyond that
// is dropped, so that the information file stays a property list that any reader accepts.
std::optional<std::string> headerToken(const std::optional<std::string>& value) {
  constexpr std::size_t kMaxTokenBytes = 256;
  if (!value || value->empty() || value->size() > kMaxTokenBytes) return std::nullopt;
  for (unsigned char c : *value) {
    if (c < 0x20 || c > 0x7e) return std::nullopt;
  }
  return value;
}

}  // namespace

bool CorvelURLCache::storedResponseIsFresh(const std::optional<std::string>& time,
                                           std::int32_t cacheTime, NSTimeInterval now) {
  if (cacheTime <= 0) return true;
  const std::int64_t stored = time ? ns::leadingInteger(*time) : 0;
  // 64 bits, so that times after 2038 and long lives still add up; a sum beyond the range
  // comes from a time far in the future, which is fresh.
  std::int64_t expires = 0;
  if (__builtin_add_overflow(stored, std::int64_t{cacheTime}, &expires)) return true;
  return static_cast<NSTimeInterval>(expires) >= now;
}

Ref<NSCachedURLResponse> CorvelURLCache::dataFromRequest(const Ref<NSURLRequest>& request) {
  if (!request || !request->URL() || !hasResponseDictionary()) return nullptr;
  const std::string& urlString = request->URL()->absoluteString();
  auto folder = storeFolder();
  if (!folder) return nullptr;
  sweepStoreFolderOnce(*folder);
  const auto names = storeNames_.namesFor(urlString, [this](const std::string& url) {
    return StoreNameMemo::Names{cacheRequestFileName(url), cacheRequestOtherInfoFileName(url)};
  });
  const StorePaths paths{*folder + "/" + names.data, *folder + "/" + names.info};
  const NSTimeInterval now = NSDate::nowSince1970();
  auto files = NSFileManager::defaultManager();
  // The data file is read first: on a hit that read is also the existence test. Only when it
  // cannot be read is the file looked for, and the store folder made if it is missing.
  auto data = NSData::dataWithContentsOfFile(paths.data, kMaxDataBytes);
  const bool stored = data || files->fileExistsAtPath(paths.data);
  // A fetch may have put the file in place between the read and the test: read it once more.
  if (stored && !data) data = NSData::dataWithContentsOfFile(paths.data, kMaxDataBytes);
  if (!stored) existingStoreFolder();
  bool unreadable = false;

  if (stored) {
    // A missing information file counts as one without a time; one that is there but cannot be
    // read or makes no sense leaves the entry as if it were absent.
    const InfoFileMemo::Found found = memos_->info.lookup(paths.info, kMaxInfoBytes);
    const StoredInfo* info = found.info.get();
    if (found.state == InfoFileMemo::State::Damaged) {
      NSLog("cache info unreadable: %@", urlString);
      files->removeItemAtPath(paths.data);
      files->removeItemAtPath(paths.info);
    } else if (!storedResponseIsFresh(info ? info->time : std::nullopt, cacheTime(), now)) {
      NSLog("cache expire ... ");
      files->removeItemAtPath(paths.data);
      files->removeItemAtPath(paths.info);
    } else if (data) {
      NSLog("data from cache ...");
      auto response = std::make_shared<NSURLResponse>(
          request->URL(), info ? info->mimeType : std::nullopt,
          static_cast<long long>(data->length()), info ? info->textEncodingName : std::nullopt);
      return std::make_shared<NSCachedURLResponse>(std::move(response), std::move(data));
    } else {
      // There but unreadable: an empty answer would pass for the body, so the entry counts as
      // absent and the fetch below replaces it.
      NSLog("cache data unreadable: %@", urlString);
      unreadable = true;
    }
  }

  if (!addResponseDictionaryKeyIfAbsent(urlString)) return nullptr;
  // A fetch that ended between the test above and the entry has just stored the response: it
  // is not fetched again. A data file alone is not enough: an expired one that could not be
  // removed (a folder that cannot be written) would then never be fetched again.
  if (!unreadable && storedEntryIsFresh(paths, now)) {
    removeResponseDictionaryKey(urlString);
    return nullptr;
  }
  startStoreFetch(request, urlString, now, paths);
  return nullptr;
}

void CorvelURLCache::sweepStoreFolderOnce(const std::string& folder) {
  {
    std::lock_guard lock(mutex_);
    if (sweptFolder_ == folder) return;
  }
  ns::sweepInterruptedWrites(folder);
  std::lock_guard lock(mutex_);
  sweptFolder_ = folder;
}

bool CorvelURLCache::storedEntryIsFresh(const StorePaths& paths, NSTimeInterval now) {
  if (!NSFileManager::defaultManager()->fileExistsAtPath(paths.data)) return false;
  const InfoFileMemo::Found found = memos_->info.lookup(paths.info, kMaxInfoBytes);
  if (found.state == InfoFileMemo::State::Damaged) return false;
  return storedResponseIsFresh(found.info ? found.info->time : std::nullopt, cacheTime(), now);
}

void CorvelURLCache::startStoreFetch(const Ref<NSURLRequest>& request, const std::string& urlString,
                                     NSTimeInterval askedAt, const StorePaths& paths) {
  auto self = std::static_pointer_cast<CorvelURLCache>(weak_from_this().lock());
  if (!self) {
    // Not shared, so nothing could keep the cache alive until the completion.
    removeResponseDictionaryKey(urlString);
    return;
  }
  const std::uint64_t purgesAtStart = purges_.load();
  auto completion = [self, urlString, request, askedAt, paths, purgesAtStart](
                        Ref<NSURLResponse> response, Ref<NSData> data, Ref<NSError> error) {
    // The entry goes when the completion ends, whatever happens in it, and only once the files
    // are written, so that no second fetch of the URL starts and writes beside this one.
    struct InFlight {
      CorvelURLCache& cache;
      const std::string& url;
      ~InFlight() { cache.removeResponseDictionaryKey(url); }
    } inFlight{*self, urlString};
    try {
      if (error) {
        NSLog("error : %@", error);
        NSLog("not cached: %@", urlString);
        return;
      }
      NSLog("get request ... ");
      if (self->purges_.load() != purgesAtStart) return;
      storeFetchedResponse(response, data, urlString, askedAt, paths);
    } catch (const std::exception& e) {
      NSLog("error : %@", e.what());
      NSLog("not cached: %@", urlString);
    }
  };
  NSURLConnection::sendAsynchronousRequestqueuecompletionHandler(
      request, std::make_shared<NSOperationQueue>(1), std::move(completion));
}

void CorvelURLCache::storeFetchedResponse(const Ref<NSURLResponse>& response,
                                          const Ref<NSData>& data, const std::string& urlString,
                                          NSTimeInterval askedAt, const StorePaths& paths) {
  char time[64];
  std::snprintf(time, sizeof time, "%f", askedAt);
  // In this order, ending at the first value the response lacks.
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  info[kTimeKey] = time;
  if (auto mimeType = headerToken(response ? response->MIMEType() : std::nullopt)) {
    info[kMIMETypeKey] = *mimeType;
    if (auto encoding = headerToken(response->textEncodingName())) {
      info[kTextEncodingNameKey] = *encoding;
    }
  }
  auto files = NSFileManager::defaultManager();
  // The information file is written first and the data file last, each whole or not at all, and
  // an older data file goes before either: whenever a data file is there, so is its own
  // information.
  files->removeItemAtPath(paths.data);
  // Neither write makes the store folder: when a purge has removed it since the fetch began,
  // the entry is simply not stored.
  if (!ns::writeFileAtomically(paths.info, PropertyList::serializeOrdered(info),
                               ns::MissingFolder::Fail)) {
    NSLog("cache write failed: %@", urlString);
    return;
  }
  const Ref<NSData> body = data ? data : std::make_shared<NSData>();
  if (!ns::writeFileAtomically(paths.data, body->view(), ns::MissingFolder::Fail)) {
    files->removeItemAtPath(paths.info);
    NSLog("cache write failed: %@", urlString);
  }
}
