#include "cache/AnswerBytesMemo.h"

AnswerBytesMemo::AnswerBytesMemo() : AnswerBytesMemo(Options{}) {}

AnswerBytesMemo::AnswerBytesMemo(Options options)
    : options_(options), table_(options.maxEntries, options.maxBytes) {}

Ref<NSData> AnswerBytesMemo::answerFor(const std::string& path, const Make& make) {
  FileIdentity identity;
  const bool present = FileIdentity::of(path, &identity) == FileIdentity::Kind::Regular;
  if (present) {
    if (auto kept = table_.find(path, identity)) return *kept;
  }
  table_.forget(path);
  // The identity was taken before the answer was made: a file that changes in between leaves an
  // entry under the older identity, which the next stat no longer matches.
  Made made = make();
  ++made_;
  const Ref<NSData>& bytes = made.bytes;
  if (present && made.fromFile && bytes && bytes->length() > 0 && identity.settled(options_.settle))
    table_.keep(path, identity, bytes, bytes->length());
  return bytes;
}

void AnswerBytesMemo::clear() {
  table_.clear();
}

std::size_t AnswerBytesMemo::entryCount() const {
  return table_.entryCount();
}

std::size_t AnswerBytesMemo::byteCount() const {
  return table_.byteCount();
}

std::uint64_t AnswerBytesMemo::made() const {
  return made_.load();
}
