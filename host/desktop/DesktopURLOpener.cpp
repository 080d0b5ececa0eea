/*
 * Checks a link's length on the caller's thread, then posts the parse and the launch to the GLib
 * thread; each path ends in one call of `finish`.
 */
#include "host/desktop/DesktopURLOpener.h"

#include <gio/gio.h>

#include "host/desktop/GLibThread.h"

void DesktopURLOpener::open(GLibThread& glib, const std::string& url,
                            std::function<void(const std::string&)> done) {
  auto finish = [done](const std::string& error) {
    if (done) done(error);
  };
  if (url.empty() || url.size() > kMaxLength) {
    // Even this early refusal is posted, so that `done` keeps to the GLib thread.
    glib.post([finish] { finish("a URL that is empty or too long"); });
    return;
  }
  glib.post([url, finish] {
    char* scheme = g_uri_parse_scheme(url.c_str());
    if (!scheme) return finish("not a URL");
    g_free(scheme);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      std::string why = error ? error->message : "no handler";
      if (error) g_error_free(error);
      return finish(why);
    }
    finish({});
  });
}
