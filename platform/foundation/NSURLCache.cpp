/*
 * Keeps URL responses in two stores, a list in memory and a folder of entry files, each in
 * least-recently-used order and trimmed from the back once its byte total passes its capacity. A
 * lookup tries memory first, then reads and decodes the entry file and promotes the result into
 * memory; storing a response updates both. One mutex per cache covers the lists, indexes and
 * totals. The Stores helpers take no lock themselves, so a caller must already hold it. The folder
 * is scanned lazily, and that scan has to come before any use of the disk list.
 */
#include "platform/foundation/NSURLCache.h"

#include <algorithm>
#include <filesystem>
#include <list>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "platform/foundation/BoundedJSON.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/JSONBytes.h"
#include "platform/foundation/MainThread.h"
#include "platform/foundation/NSFileManager.h"
#include "platform/foundation/NSNotificationCenter.h"

namespace fs = std::filesystem;

namespace {

// Capacities are in bytes: 4u << 20 is 4,194,304 (4 MiB) and 20u << 20 is 20,971,520 (20 MiB).
constexpr std::size_t kDefaultMemoryCapacity = 4u << 20;
constexpr std::size_t kDefaultDiskCapacity = 20u << 20;
// indexDisk recognises entry files by this suffix alone; files without it are neither counted nor
// deleted.
constexpr const char* kEntrySuffix = ".cacheentry";

// An empty key means the request has no URL, and callers return early on it. The method is part of
// the key, so a HEAD and a GET for one URL never share an entry; header fields and body play no
// part in it.
std::string keyFor(const NSURLRequest& request) {
  if (!request.URL()) return {};
  return request.HTTPMethod() + " " + request.URL()->absoluteString();
}

// Entry files are named by a digest of the key, so any URL gives a short, safe file name.
std::string fileNameFor(const std::string& key) {
  return ns::hexDigest(ns::DigestAlgorithm::SHA256, key) + kEntrySuffix;
}

// An estimate that counts key, body and header bytes but no object overhead. A 40-byte key, a
// 1000-byte body and one header "etag" with a 6-byte value cost 40 + 1000 + 10 = 1050.
std::size_t memoryCost(const std::string& key, const NSCachedURLResponse& cached) {
  std::size_t cost = key.size() + cached.data()->length();
  if (auto http = std::dynamic_pointer_cast<NSHTTPURLResponse>(cached.response())) {
    for (const auto& [name, value] : http->allHeaderFields()) cost += name.size() + value.size();
  }
  return cost;
}

// One file an entry: a line of JSON describing the response, then the body bytes. Texts that came
// from the network are kept byte for byte, whether or not they are UTF-8.
std::string encodeEntry(const std::string& key, const NSCachedURLResponse& cached) {
  // Dereferenced unchecked: the caller must have made sure that the inner response is not null.
  const auto& response = *cached.response();
  nlohmann::json meta = {
      {"key", ns::bytesToJSON(key)},
      {"url", ns::bytesToJSON(response.URL() ? response.URL()->absoluteString() : "")},
      {"length", response.expectedContentLength()}};
  // Absent texts are left out rather than written as empty, so that decodeEntry can give back
  // "none" and "empty" as different things.
  if (response.MIMEType()) meta["mime"] = ns::bytesToJSON(*response.MIMEType());
  if (response.textEncodingName()) meta["encoding"] = ns::bytesToJSON(*response.textEncodingName());
  if (auto http = std::dynamic_pointer_cast<const NSHTTPURLResponse>(cached.response())) {
    // The presence of "status" is what makes decodeEntry rebuild an HTTP response instead of a
    // plain one.
    meta["status"] = http->statusCode();
    auto headers = nlohmann::json::array();
    for (const auto& [name, value] : http->allHeaderFields())
      headers.push_back({ns::bytesToJSON(name), ns::bytesToJSON(value)});
    meta["headers"] = std::move(headers);
  }
  // Header bytes come from servers and need not be UTF-8: replaced, never thrown on.
  std::string out = meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The dump is a single line and JSON escapes line breaks inside strings, so the first newline in
  // the file is this separator, even when the body holds more of them.
  out += '\n';
  out.append(cached.data()->view());
  return out;
}

std::optional<std::string> storedText(const nlohmann::json& meta, const char* key) {
  auto it = meta.find(key);
  return it == meta.end() ? std::nullopt : ns::bytesFromJSON(*it);
}

// Entries written by older builds keep their headers as an object of strings.
std::map<std::string, std::string> storedHeaders(const nlohmann::json& meta) {
  std::map<std::string, std::string> headers;
  auto it = meta.find("headers");
  if (it == meta.end()) return headers;
  if (it->is_object()) {
    for (const auto& [name, value] : it->items())
      if (value.is_string()) headers[name] = value.get<std::string>();
  } else if (it->is_array()) {
    for (const auto& pair : *it) {
      // A malformed pair is skipped without giving up the entry: ["etag"], with one element, is
      // dropped while its neighbours are kept.
      if (!pair.is_array() || pair.size() != 2) continue;
      auto name = ns::bytesFromJSON(pair[0]);
      auto value = ns::bytesFromJSON(pair[1]);
      if (name && value) headers[*name] = *value;
    }
  }
  return headers;
}

// Answers null, which the lookup treats as a miss, when there is no separator, when the first line
// is not a JSON object, or when the stored key is missing or differs from the one asked for. The
// key check ties the contents to the request instead of relying on the file name.
Ref<NSCachedURLResponse> decodeEntry(const std::string& key, const std::string& contents) {
  auto newline = contents.find('\n');
  if (newline == std::string::npos) return nullptr;
  auto meta = ns::parseJSON(std::string_view(contents).substr(0, newline));
  if (!meta.is_object() || storedText(meta, "key") != key) return nullptr;
  auto url = NSURL::URLWithString(storedText(meta, "url").value_or(""));
  auto mime = storedText(meta, "mime");
  auto encoding = storedText(meta, "encoding");
  // Numbers that cannot be read do not reject the entry: the length falls back to -1 and the
  // status below to 200.
  long long length = ns::field<long long>(meta, "length").value_or(-1);
  Ref<NSURLResponse> response;
  if (meta.contains("status")) {
    int status = ns::field<int>(meta, "status").value_or(200);
    response = std::make_shared<NSHTTPURLResponse>(url, status, storedHeaders(meta), mime, length,
                                                   encoding);
  } else {
    response = std::make_shared<NSURLResponse>(url, mime, length, encoding);
  }
  // The body is whatever follows the separator. With the newline at offset 20 in a 24-byte file it
  // starts at 21 and has 24 - 20 - 1 = 3 bytes; a newline at the very end gives an empty body.
  auto body = NSData::dataWithBytes(contents.data() + newline + 1, contents.size() - newline - 1);
  return std::make_shared<NSCachedURLResponse>(response, body);
}

// The mutex guards only which cache is installed, not the cache's contents, which have their own
// lock.
struct SharedSlot {
  std::mutex mutex;
  Ref<NSURLCache> cache;
};
SharedSlot& sharedSlot() {
  static SharedSlot slot;
  return slot;
}

}  // namespace

// Each list element has exactly one entry in the matching index, and each usage total is the sum
// over its list; change all three together. The indexes can hold list iterators because std::list
// keeps them valid when elements are spliced or when others are erased.
struct NSURLCache::Stores {
  struct MemoryEntry {
    std::string key;
    Ref<NSCachedURLResponse> response;
    std::size_t cost;
  };
  struct DiskEntry {
    std::string fileName;
    // Size of the whole file, metadata line included, so it is larger than the body.
    std::size_t size;
  };

  mutable std::mutex mutex;
  std::size_t memoryCapacity;
  std::size_t diskCapacity;
  fs::path folder;

  // Most recently used at the front.
  std::list<MemoryEntry> memory;
  std::unordered_map<std::string, std::list<MemoryEntry>::iterator> memoryIndex;
  std::size_t memoryUsage = 0;

  bool diskIndexed = false;
  std::list<DiskEntry> disk;
  std::unordered_map<std::string, std::list<DiskEntry>::iterator> diskIndex;
  std::size_t diskUsage = 0;

  void forgetMemory(std::string key) {  // by value: callers pass names held in the lists
    auto it = memoryIndex.find(key);
    if (it == memoryIndex.end()) return;
    // The cost is read before the erase destroys the entry, and the index goes last because it
    // still supplies the list iterator.
    memoryUsage -= it->second->cost;
    memory.erase(it->second);
    memoryIndex.erase(it);
  }

  void trimMemory() {
    while (memoryUsage > memoryCapacity && !memory.empty()) forgetMemory(memory.back().key);
  }

  void rememberInMemory(const std::string& key, Ref<NSCachedURLResponse> response) {
    // The old entry goes first, so a replacement is not counted twice and a new response too big
    // to keep does not leave the outdated one behind.
    forgetMemory(key);
    std::size_t cost = memoryCost(key, *response);
    // Without this check an oversized entry would push out all the others and then itself. With a
    // capacity of 0 nothing is kept, since a key is never empty here.
    if (cost > memoryCapacity) return;
    memory.push_front({key, std::move(response), cost});
    memoryIndex[key] = memory.begin();
    memoryUsage += cost;
    // Trimming starts at the back, and the new entry fits by itself, so it survives.
    trimMemory();
  }

  // The disk index is built from the folder on first use, oldest file first, so that what was
  // least recently used in an earlier run goes first.
  void indexDisk() {
    if (diskIndexed) return;
    // Set before the scan, so a folder that cannot be read counts as empty and is not tried again
    // on each call.
    diskIndexed = true;
    ns::sweepInterruptedWrites(folder);
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, DiskEntry>> found;
    for (const auto& item : fs::directory_iterator(folder, ec)) {
      if (item.path().extension() != kEntrySuffix || !item.is_regular_file(ec)) continue;
      auto size = item.file_size(ec);
      // A file whose size cannot be read, for instance because it has just vanished, is left out.
      if (ec) continue;
      // If the time cannot be read, last_write_time gives the smallest possible value, which puts
      // the file among the first to be evicted.
      found.push_back({item.last_write_time(ec), {item.path().filename().string(), size}});
    }
    // Newest first, so that appending below leaves the oldest file at the back, where trimDisk
    // begins.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [time, entry] : found) {
      disk.push_back(entry);
      diskIndex[entry.fileName] = std::prev(disk.end());
      diskUsage += entry.size;
    }
  }

  // Deletes only files that the index knows, so indexDisk must have run before. A failed removal
  // is ignored; the entry is out of the index and the total either way.
  void forgetDisk(std::string fileName) {
    auto it = diskIndex.find(fileName);
    if (it == diskIndex.end()) return;
    diskUsage -= it->second->size;
    disk.erase(it->second);
    diskIndex.erase(it);
    std::error_code ec;
    fs::remove(folder / fileName, ec);
  }

  void trimDisk() {
    while (diskUsage > diskCapacity && !disk.empty()) forgetDisk(disk.back().fileName);
  }

  // Recency is kept twice: in the list for this run, and as the file's modification time, from
  // which indexDisk rebuilds the order in a later run.
  void touchDisk(const std::string& fileName) {
    auto it = diskIndex.find(fileName);
    if (it == diskIndex.end()) return;
    disk.splice(disk.begin(), disk, it->second);
    std::error_code ec;
    fs::last_write_time(folder / fileName, fs::file_time_type::clock::now(), ec);
  }
};

NSURLCache::NSURLCache() : NSURLCache(kDefaultMemoryCapacity, kDefaultDiskCapacity, std::nullopt) {}

NSURLCache::NSURLCache(std::size_t memoryCapacity, std::size_t diskCapacity,
                       std::optional<std::string> diskPath)
    : stores_(std::make_unique<Stores>()) {
  // File names here and in subclasses are digests: find out now if none can be made.
  ns::requireDigests();
  stores_->memoryCapacity = memoryCapacity;
  stores_->diskCapacity = diskCapacity;
  fs::path caches =
      NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true)[0];
  // No path gives the "NSURLCache" folder under caches, an absolute path is used as it is, and a
  // relative one such as "web" becomes "web" under caches.
  if (!diskPath) {
    stores_->folder = caches / "NSURLCache";
  } else if (fs::path given(*diskPath); given.is_absolute()) {
    stores_->folder = given;
  } else {
    stores_->folder = caches / given;
  }
}

NSURLCache::~NSURLCache() = default;

// Creation happens under the slot's lock, so threads racing on the first call get the same
// instance. After the slot has been set to null, the next call makes a new default cache.
Ref<NSURLCache> NSURLCache::sharedURLCache() {
  auto& slot = sharedSlot();
  std::lock_guard lock(slot.mutex);
  if (!slot.cache) slot.cache = std::make_shared<NSURLCache>();
  return slot.cache;
}

void NSURLCache::setSharedURLCache(Ref<NSURLCache> cache) {
  MAIN_THREAD_ONLY();
  auto& slot = sharedSlot();
  Ref<NSURLCache> previous;
  {
    std::lock_guard lock(slot.mutex);
    previous = std::exchange(slot.cache, std::move(cache));
  }
  // The old cache may die here; that happens outside the slot's lock.
}

// The lock is held for the index lookups but not while the file is read and decoded, so a slow
// disk does not hold up other threads' memory hits.
Ref<NSCachedURLResponse> NSURLCache::cachedResponseForRequest(const NSURLRequest& request) {
  std::string key = keyFor(request);
  if (key.empty()) return nullptr;
  fs::path file;
  std::string fileName = fileNameFor(key);
  {
    std::lock_guard lock(stores_->mutex);
    if (auto it = stores_->memoryIndex.find(key); it != stores_->memoryIndex.end()) {
      stores_->memory.splice(stores_->memory.begin(), stores_->memory, it->second);
      return it->second->response;
    }
    if (stores_->diskCapacity == 0) return nullptr;
    stores_->indexDisk();
    if (!stores_->diskIndex.contains(fileName)) return nullptr;
    file = stores_->folder / fileName;
  }
  // Entry files are replaced by rename, so reading without the lock sees a whole file or none.
  auto contents = ns::readFile(file);
  auto cached = contents ? decodeEntry(key, *contents) : nullptr;
  std::lock_guard lock(stores_->mutex);
  if (!cached) return nullptr;
  stores_->touchDisk(fileName);
  stores_->rememberInMemory(key, cached);
  return cached;
}

void NSURLCache::storeCachedResponse(Ref<NSCachedURLResponse> response,
                                     const NSURLRequest& request) {
  if (!response || !response->response() || request.HTTPMethod() != "GET") return;
  std::string key = keyFor(request);
  if (key.empty()) return;
  std::string fileName = fileNameFor(key);
  // Encoded before the lock is taken, as this copies the whole body.
  std::string encoded = encodeEntry(key, *response);
  std::lock_guard lock(stores_->mutex);
  // Comes before the disk capacity test, so a cache with no disk store still works from memory.
  stores_->rememberInMemory(key, response);
  if (stores_->diskCapacity == 0) return;
  stores_->indexDisk();
  // The old file goes before the size test and the write: if either ends the call, a later lookup
  // finds no file instead of an outdated response.
  stores_->forgetDisk(fileName);
  if (encoded.size() > stores_->diskCapacity) return;
  if (!ns::writeFileAtomically(stores_->folder / fileName, encoded)) return;
  // Indexed only once the file is written, so the total does not count a file that failed.
  stores_->disk.push_front({fileName, encoded.size()});
  stores_->diskIndex[fileName] = stores_->disk.begin();
  stores_->diskUsage += encoded.size();
  stores_->trimDisk();
}

void NSURLCache::removeCachedResponseForRequest(const NSURLRequest& request) {
  std::string key = keyFor(request);
  if (key.empty()) return;
  std::string fileName = fileNameFor(key);
  {
    std::lock_guard lock(stores_->mutex);
    stores_->forgetMemory(key);
    // Needed even if nothing has used the disk yet: forgetDisk would otherwise not know a file
    // left by an earlier run.
    stores_->indexDisk();
    stores_->forgetDisk(fileName);
  }
  // Posted after the lock is released, because an observer that calls back into this cache would
  // deadlock on the non-recursive mutex. It is posted even when no entry matched.
  NSNotificationCenter::defaultCenter().postNotificationName(
      NSURLCacheDidRemoveCachedResponsesNotification);
}

void NSURLCache::removeAllCachedResponses() {
  {
    std::lock_guard lock(stores_->mutex);
    stores_->memory.clear();
    stores_->memoryIndex.clear();
    stores_->memoryUsage = 0;
    // Only our own entry files go: the folder may be shared with other files.
    stores_->disk.clear();
    stores_->diskIndex.clear();
    stores_->diskUsage = 0;
    // Forces a fresh scan, so entry files that appeared in the folder since the first one are
    // deleted too.
    stores_->diskIndexed = false;
    stores_->indexDisk();
    while (!stores_->disk.empty()) stores_->forgetDisk(stores_->disk.back().fileName);
  }
  NSNotificationCenter::defaultCenter().postNotificationName(
      NSURLCacheDidRemoveCachedResponsesNotification);
}

std::size_t NSURLCache::memoryCapacity() const {
  std::lock_guard lock(stores_->mutex);
  return stores_->memoryCapacity;
}

void NSURLCache::setMemoryCapacity(std::size_t bytes) {
  std::lock_guard lock(stores_->mutex);
  stores_->memoryCapacity = bytes;
  // Lowering the capacity evicts at once, without waiting for the next store.
  stores_->trimMemory();
}

std::size_t NSURLCache::diskCapacity() const {
  std::lock_guard lock(stores_->mutex);
  return stores_->diskCapacity;
}

void NSURLCache::setDiskCapacity(std::size_t bytes) {
  std::lock_guard lock(stores_->mutex);
  stores_->diskCapacity = bytes;
  // Files from earlier runs must be in the total before it is compared with the new limit.
  stores_->indexDisk();
  stores_->trimDisk();
}

std::size_t NSURLCache::currentMemoryUsage() const {
  std::lock_guard lock(stores_->mutex);
  return stores_->memoryUsage;
}

// The first call may scan the folder despite being const: constness does not reach through the
// stores_ pointer.
std::size_t NSURLCache::currentDiskUsage() const {
  std::lock_guard lock(stores_->mutex);
  stores_->indexDisk();
  return stores_->diskUsage;
}
