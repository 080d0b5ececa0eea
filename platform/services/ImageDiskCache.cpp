#include "platform/services/ImageDiskCache.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/foundation/Digest.h"
#include "platform/foundation/Files.h"

namespace fs = std::filesystem;

namespace {

std::string digestName(const std::string& key) {
  return ns::hexDigest(ns::DigestAlgorithm::SHA1, key);
}

bool isCacheFileName(const std::string& name) {
  return name.size() == 40 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The folder, made when it is missing, so that its index can watch it from the start.
const fs::path& madeFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return folder;
}

}  // namespace

ImageDiskCache::ImageDiskCache(fs::path folder, Limits limits)
    : folder_(std::move(folder)),
      limits_(limits),
      index_(madeFolder(folder_), ledgerListener()),
      queue_(std::make_unique<NSOperationQueue>(1)) {
  ns::requireDigests();  // file names are digests of the keys
  sweepInBackground();   // the one scan that builds the ledger
}

// What the folder's watch tells the ledger: a file of ours changed (put in place, touched, or
// removed by anyone), or changes may have gone unheard.
ImageDiskIndex::Listener ImageDiskCache::ledgerListener() {
  return {[this](const std::string& name) {
            if (isCacheFileName(name)) ledger_.relearn(folder_, name);
          },
          [this] { ledger_.markUnsure(); }};
}

ImageDiskCache::~ImageDiskCache() {
  // Queued writes still reach the disk: they were promised to the existence test.
  queue_->waitUntilAllOperationsAreFinished();
}

fs::path ImageDiskCache::pathForKey(const std::string& key) const {
  return folder_ / digestName(key);
}

ImageDiskCache::Queued ImageDiskCache::queuedFor(const std::string& key) const {
  // A store or a removal counts itself before its work is queued, so a lookup that reads none
  // here can only race with one that has not happened yet.
  if (queuedCount_.load() == 0) return {};
  std::lock_guard lock(mutex_);
  if (auto it = pending_.find(key); it != pending_.end()) return {it->second.data, false};
  return {nullptr, removing_.count(key) > 0};
}

void ImageDiskCache::recountQueuedLocked() {
  queuedCount_.store(pending_.size() + removing_.size());
}

bool ImageDiskCache::exists(const std::string& key) const {
  const Queued queued = queuedFor(key);
  if (queued.data) return true;
  if (queued.removed) return false;
  // This runs on every image request the page makes: the index answers without the disk.
  return index_.exists(digestName(key));
}

Ref<NSData> ImageDiskCache::dataForKey(const std::string& key, bool* fromFile) const {
  if (fromFile) *fromFile = false;
  const Queued queued = queuedFor(key);
  if (queued.data) return queued.data;
  if (queued.removed) return nullptr;
  const std::string name = digestName(key);
  auto contents = ns::readFile(folder_ / name);
  if (!contents || contents->empty()) {
    // Removed behind our back, and the watch has not told yet: absent from now on.
    if (!contents) index_.forget(name);
    return nullptr;
  }
  if (fromFile) *fromFile = true;
  return NSData::dataWithString(*contents);
}

bool ImageDiskCache::readsFromFile(const std::string& key) const {
  const Queued queued = queuedFor(key);
  return !queued.data && !queued.removed;
}

void ImageDiskCache::store(Ref<NSData> data, const std::string& key) {
  if (!data || data->length() == 0) return;
  std::uint64_t generation = 0;
  bool sweepDue = false;
  {
    std::lock_guard lock(mutex_);
    auto existing = pending_.find(key);
    const std::size_t replaced = existing == pending_.end() ? 0 : existing->second.data->length();
    if (pendingBytes_ - replaced + data->length() > limits_.maxPendingBytes) return;
    pendingBytes_ = pendingBytes_ - replaced + data->length();
    generation = ++generation_;
    pending_[key] = Pending{data, generation};
    removing_.erase(key);  // the latest word on the key is this store
    recountQueuedLocked();
    if (++storesSinceSweep_ >= limits_.storesPerSweep) {
      storesSinceSweep_ = 0;
      sweepDue = true;
    }
  }
  const fs::path path = pathForKey(key);
  // The queued write holds no bytes of its own: it takes the key's pending data when its turn
  // comes, so what waits in memory is what pendingBytes_ counts, and a write that a later store
  // or a removal has overtaken does nothing.
  queue_->addOperationWithBlock([this, key, generation, path] {
    Ref<NSData> current;
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(key);
      if (it == pending_.end() || it->second.generation != generation) return;
      current = it->second.data;
    }
    reachStep(QueueStep::WriteBytesTaken, key);
    std::error_code ec;
    fs::create_directories(folder_, ec);
    // Not flushed to the device: a copy that a power loss takes is fetched again, and one that a
    // crash cuts short is never in place.
    if (ns::writeFileAtomically(path, current->view(), ns::MissingFolder::Create,
                                ns::Flush::ByKernel)) {
      // As the disk has it, the age the kernel gave it included (one stat, whatever the count).
      ledger_.relearn(folder_, path.filename().native());
    }
    std::lock_guard lock(mutex_);
    // A later store of the same key, or a removal, has replaced this one: leave it be.
    auto it = pending_.find(key);
    if (it != pending_.end() && it->second.generation == generation) {
      pendingBytes_ -= it->second.data->length();
      pending_.erase(it);
      recountQueuedLocked();
    }
  });
  if (sweepDue) queue_->addOperationWithBlock([this] { keepBounds(); });
}

void ImageDiskCache::remove(const std::string& key) {
  std::optional<std::uint64_t> removal;
  {
    std::lock_guard lock(mutex_);
    if (auto it = pending_.find(key); it != pending_.end()) {
      pendingBytes_ -= it->second.data->length();
      pending_.erase(it);
      removal = ++generation_;
      removing_[key] = *removal;
      recountQueuedLocked();
    }
  }
  const fs::path path = pathForKey(key);
  std::error_code ec;
  fs::remove(path, ec);
  index_.forget(path.filename().native());
  ledger_.forget(path.filename().native());
  // A write of the key still queued now finds nothing to write, but one already under way may
  // put its file in place after the removal above: a second removal behind it takes the file
  // away, and until it has run lookups read the key as removed. Without a pending write (a write
  // leaves pending_ only once its file is in place) there is nothing to wait for, and removals in
  // a loop queue nothing.
  if (removal) {
    queue_->addOperationWithBlock([this, key, path, generation = *removal] {
      reachStep(QueueStep::RemovalDue, key);
      std::error_code ignored;
      fs::remove(path, ignored);
      index_.forget(path.filename().native());
      ledger_.forget(path.filename().native());
      std::lock_guard lock(mutex_);
      // A later store has lifted it, or a later removal stands for it now.
      if (auto it = removing_.find(key); it != removing_.end() && it->second == generation) {
        removing_.erase(it);
        recountQueuedLocked();
      }
    });
  }
}

void ImageDiskCache::clear() {
  {
    std::lock_guard lock(mutex_);
    pending_.clear();
    pendingBytes_ = 0;
    // The removals queued behind writes stay: they run, and lift theirs, before the wait below
    // ends.
    recountQueuedLocked();
  }
  queue_->waitUntilAllOperationsAreFinished();
  // What is in the folder, not the folder itself, so that its watch stays.
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entryError;
    fs::remove_all(it->path(), entryError);
  }
  fs::create_directories(folder_, ec);
  index_.forgetAll();
  ledger_.forgetAll();
}

void ImageDiskCache::setQueueStepHookForTesting(QueueStepHook hook) {
  std::lock_guard lock(mutex_);
  stepHook_ = std::move(hook);
}

void ImageDiskCache::reachStep(QueueStep step, const std::string& key) const {
  QueueStepHook hook;
  {
    std::lock_guard lock(mutex_);
    hook = stepHook_;
  }
  if (hook) hook(step, key);
}

void ImageDiskCache::sweepInBackground() {
  queue_->addOperationWithBlock([this] { sweep(); });
}

void ImageDiskCache::waitForBackgroundWork() {
  queue_->waitUntilAllOperationsAreFinished();
}

void ImageDiskCache::sweep() {
  scanFolder();
  keepBounds();
}

void ImageDiskCache::scanFolder() {
  ledger_.takeUnsure();  // a loss of track heard during the scan calls for another
  const std::uint64_t ticket = ledger_.beginScan();
  std::vector<ImageDiskLedger::File> files;
  const auto now = fs::file_time_type::clock::now();
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    auto file = ImageDiskLedger::look(folder_, name);
    if (!file) continue;
    if (isCacheFileName(name)) {
      files.push_back(std::move(*file));
    } else if (now - file->modified > std::chrono::hours(1)) {
      // Leftovers of writes cut short by a crash; anything recent may be a write in progress.
      std::error_code fileError;
      fs::remove(it->path(), fileError);
    }
  }
  ledger_.endScan(ticket, files);
}

void ImageDiskCache::keepBounds() {
  if (ledger_.takeUnsure()) scanFolder();
  if (limits_.maxAge.count() > 0) {
    const auto cutoff = fs::file_time_type::clock::now() - limits_.maxAge;
    for (const auto& file : ledger_.olderThan(cutoff)) dropForBound(file);
  }
  const std::uint64_t total = ledger_.totalBytes();
  if (total <= limits_.maxBytes) return;
  for (const auto& file : ledger_.oldestCovering(total - limits_.maxBytes / 2)) dropForBound(file);
}

void ImageDiskCache::dropForBound(const ImageDiskLedger::File& file) {
  // The ledger may not have heard yet of a copy written behind our back: the disk has the last
  // word on what goes.
  const auto now = ledger_.relearn(folder_, file.name);
  if (!now || now->size != file.size || now->modified != file.modified) return;
  std::error_code ec;
  fs::remove(folder_ / file.name, ec);
  if (ec) return;  // still there
  ledger_.forget(file.name);
  index_.forget(file.name);
}

std::uint64_t ImageDiskCache::totalSize() const {
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileError;
    if (it->is_regular_file(fileError)) total += it->file_size(fileError);
  }
  return total;
}

std::size_t ImageDiskCache::fileCount() const {
  std::size_t count = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileError;
    if (it->is_regular_file(fileError)) ++count;
  }
  return count;
}
