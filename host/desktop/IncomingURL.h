#pragma once
// A URL handed to the app from outside (a second launch, the desktop opening the app's scheme):
// outside input, so it is bounded, parsed, and accepted only with a scheme the bundle declares.
#include <set>
#include <string>

#include "platform/foundation/Result.h"

class IncomingURL {
 public:
  static constexpr std::size_t kMaxLength = 4096;
  // The URL as the app will get it; else the one-line reason it is refused (which quotes the
  // URL only in part and escaped).
  static Result<std::string> check(const std::string& text, const std::set<std::string>& schemes);
};
