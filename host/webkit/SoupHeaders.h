#pragma once
// Each name and value of a libsoup header list, for the UI process and the web process extension
// alike (header-only: the extension links nothing of the host). `visit` answers false to stop.
#include <libsoup/soup.h>

template <class Visit>
void forEachHeader(SoupMessageHeaders* headers, Visit&& visit) {
  if (!headers) return;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value))
    if (name && value && !visit(name, value)) return;
}
