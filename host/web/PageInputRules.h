#pragma once
// What the console checks before a finger or a key reaches the page, whatever the engine: a
// running engine and the app in front, a point inside the viewport as turned now, a key by a name
// the page knows.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/web/PageKeys.h"
#include "host/web/PageScreen.h"

class WebEngine;

class PageInputRules {
 public:
  // Why the page takes no input now, none when it does: there must be a running engine, and the
  // app must be the one in front (active), as a finger on a phone's home screen never reaches an
  // app in the background.
  static std::optional<std::string> refusal(const WebEngine* engine);
  // Why (x, y) is not a point of the page's viewport; none when it is.
  static std::optional<std::string> outside(const PageScreen& screen, double x, double y);
  // The viewport's centre, where a scroll without a point happens.
  static std::pair<double, double> centre(const PageScreen& screen);
  static bool isKey(std::string_view name) { return pageKeyNamed(name) != nullptr; }
};
