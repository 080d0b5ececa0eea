/*
 * Picks three optional texts out of a property list's dictionary and counts the memory they
 * occupy.
 */
#include "cache/StoredInfo.h"

#include <utility>

#include "platform/foundation/PropertyList.h"

namespace {

// Only the start is judged, after blanks and one sign: " -12abc" passes, "+" and ".5" do not.
bool looksLikeNumber(const std::string& text) {
  std::size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return false;
  if (text[i] == '+' || text[i] == '-') ++i;
  return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

}  // namespace

std::optional<StoredInfo> StoredInfo::parse(std::string_view bytes) {
  auto root = PropertyList::parse(bytes);
  std::optional<StoredInfo> parsed;
  // An empty dictionary passes, and gives a StoredInfo with nothing set rather than none.
  if (!root || !root->is_object()) return parsed;
  // Filled in place, not copied in at the end (which g++ 12 takes for a read of unset strings).
  StoredInfo& info = parsed.emplace();
  for (auto [key, slot] : {std::pair{kTimeKey, &info.time},
                           {kMIMETypeKey, &info.mimeType},
                           {kTextEncodingNameKey, &info.textEncodingName}}) {
    auto found = root->find(key);
    if (found != root->end() && found->is_string()) *slot = found->get<std::string>();
  }
  if (info.time && !looksLikeNumber(*info.time)) info.time.reset();
  return parsed;
}

std::size_t StoredInfo::byteSize() const {
  std::size_t size = sizeof(StoredInfo);
  for (const auto* value : {&time, &mimeType, &textEncodingName}) {
    // Capacity, not length, since a string may hold more room than its text fills.
    if (*value) size += value->value().capacity();
  }
  return size;
}
