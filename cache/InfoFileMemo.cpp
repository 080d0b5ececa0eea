#include "cache/InfoFileMemo.h"

#include <utility>

#include "platform/foundation/NSData.h"

InfoFileMemo::InfoFileMemo() : InfoFileMemo(Options{}) {}

InfoFileMemo::InfoFileMemo(Options options)
    : options_(options), table_(options.maxEntries, options.maxBytes) {}

InfoFileMemo::Found InfoFileMemo::lookup(const std::string& path, std::size_t maxFileBytes) {
  FileIdentity identity;
  switch (FileIdentity::of(path, &identity)) {
    case FileIdentity::Kind::Missing:
      table_.forget(path);
      return {};
    case FileIdentity::Kind::Other:
      return {State::Damaged, nullptr};
    case FileIdentity::Kind::Regular:
      break;
  }
  if (auto kept = table_.find(path, identity)) return {State::Parsed, std::move(*kept)};
  return readAndKeep(path, identity, maxFileBytes);
}

// The identity was taken before the read: when the file changes between the two, what is kept
// carries the older identity, which the next lookup's stat no longer matches, and it is read again.
InfoFileMemo::Found InfoFileMemo::readAndKeep(const std::string& path, const FileIdentity& identity,
                                              std::size_t maxFileBytes) {
  auto bytes = NSData::dataWithContentsOfFile(path, maxFileBytes);
  std::optional<StoredInfo> parsed;
  if (bytes) parsed = StoredInfo::parse(bytes->view());
  ++fileReads_;
  table_.forget(path);
  Found found;
  if (!bytes) {
    // Gone since the stat counts as missing, as it would had the stat come later.
    FileIdentity now;
    found.state = FileIdentity::of(path, &now) == FileIdentity::Kind::Missing ? State::Missing
                                                                              : State::Damaged;
    return found;
  }
  if (!parsed) {
    found.state = State::Damaged;
    return found;
  }
  found.state = State::Parsed;
  found.info = std::make_shared<const StoredInfo>(std::move(*parsed));
  // Another thread may have kept the same path meanwhile: the later read wins.
  if (identity.settled(options_.settle))
    table_.keep(path, identity, found.info, found.info->byteSize());
  return found;
}

void InfoFileMemo::clear() {
  table_.clear();
}

std::size_t InfoFileMemo::entryCount() const {
  return table_.entryCount();
}

std::size_t InfoFileMemo::byteCount() const {
  return table_.byteCount();
}

std::uint64_t InfoFileMemo::fileReads() const {
  return fileReads_.load();
}
