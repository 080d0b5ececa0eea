#include "host/desktop/DialogText.h"

#include <glib.h>

#include <algorithm>

namespace {

constexpr gunichar kReplacement = 0xFFFD;

bool isControl(gunichar c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

void append(std::string& out, gunichar c) {
  char bytes[6];
  out.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(c, bytes)));
}

}  // namespace

std::string DialogText::plain(std::string_view text, std::size_t maxChars, bool multiline) {
  if (maxChars == 0) return {};
  // A character is at most four bytes: what lies past that many cannot be shown, so the work
  // stays bounded however long the page's text.
  const std::size_t keepBytes = maxChars * 4 + 4;
  const bool cutBytes = text.size() > keepBytes;
  if (cutBytes) text = text.substr(0, keepBytes);

  std::string out;
  out.reserve(text.size());
  std::size_t chars = 0;
  bool cut = false;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (at < end) {
    if (chars == maxChars) {
      cut = true;
      break;
    }
    const char* valid_end = nullptr;
    gunichar c;
    // One character at a time: g_utf8_validate stops at a NUL, which is not text either.
    if (g_utf8_validate_len(at, std::min<gsize>(end - at, 4), &valid_end) || valid_end > at) {
      c = g_utf8_get_char(at);
      at = g_utf8_next_char(at);
    } else {
      c = kReplacement;
      ++at;  // the bad byte alone; what follows may be text again
    }
    if (c == '\n' || c == '\t') {
      if (!multiline) c = ' ';
    } else if (c == '\r') {
      c = multiline ? '\n' : ' ';
      if (at < end && *at == '\n') ++at;  // CR LF is one line break
    } else if (isControl(c)) {
      c = kReplacement;
    }
    append(out, c);
    ++chars;
  }
  if (!cut && cutBytes) cut = true;
  if (cut) {
    // Keep room for the ellipsis: maxChars - 1 characters of text.
    if (chars == maxChars) {
      const char* last = g_utf8_offset_to_pointer(out.c_str(), static_cast<glong>(maxChars - 1));
      out.resize(static_cast<std::size_t>(last - out.c_str()));
    }
    out.append(kEllipsis);
  }
  return out;
}

std::string DialogText::field(const nlohmann::json& fields, const char* key, std::size_t maxChars,
                              bool multiline) {
  if (!fields.is_object()) return {};
  auto found = fields.find(key);
  if (found == fields.end() || !found->is_string()) return {};
  return plain(found->get_ref<const std::string&>(), maxChars, multiline);
}
