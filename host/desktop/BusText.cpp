#include "host/desktop/BusText.h"

#include <glib.h>

#include "platform/foundation/TextEncoding.h"

std::string boundedText(std::string_view text, std::size_t limit) {
  // A bus string ends at its first NUL, so the text does too.
  const std::string valid = ns::validUTF8(text.substr(0, text.find('\0')));
  return std::string(ns::utf8Prefix(valid, limit));
}

std::string escapedMarkup(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(escaped);
  g_free(escaped);
  return result;
}
