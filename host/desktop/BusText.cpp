/*
 * Has GLib repair or escape text, then copies the result into a std::string and frees GLib's
 * buffer.
 */
#include "host/desktop/BusText.h"

#include <glib.h>

std::string boundedText(std::string_view text, std::size_t limit) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  if (result.size() <= limit) return result;
  // The size is measured after the repair, which can lengthen text. With limit 4, "abcé" (5 bytes)
  // would be cut inside "é", so the end moves back to 3, leaving "abc".
  std::size_t end = limit;
  // Back to the first byte of a character (continuation bytes are 10xxxxxx).
  while (end > 0 && (static_cast<unsigned char>(result[end]) & 0xC0) == 0x80) --end;
  result.resize(end);
  return result;
}

std::string escapedMarkup(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(escaped);
  g_free(escaped);
  return result;
}
