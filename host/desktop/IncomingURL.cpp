#include "host/desktop/IncomingURL.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/NSURL.h"

namespace {

// What a refusal shows of the URL: enough to recognise it, nothing that breaks a log line.
std::string quoted(const std::string& text) {
  constexpr std::size_t kShown = 80;
  std::string out;
  for (unsigned char c : text.substr(0, kShown)) out += (c >= 0x20 && c < 0x7f) ? char(c) : '?';
  if (text.size() > kShown) out += "...";
  return "\"" + out + "\"";
}

}  // namespace

Result<std::string> IncomingURL::check(const std::string& text,
                                       const std::set<std::string>& schemes) {
  using R = Result<std::string>;
  if (text.empty()) return R::failure("an empty URL");
  if (text.size() > kMaxLength)
    return R::failure("a URL of " + std::to_string(text.size()) + " bytes (at most " +
                      std::to_string(kMaxLength) + ")");
  // Printable ASCII only: a URL from a desktop is percent-encoded, anything else is not one.
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; }))
    return R::failure("a URL with spaces or control characters " + quoted(text));
  auto url = NSURL::URLWithString(text);
  if (!url || url->scheme().empty()) return R::failure("not a URL " + quoted(text));
  std::string scheme = url->scheme();
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (!schemes.count(scheme))
    return R::failure("a URL of a scheme the app does not declare " + quoted(text));
  return R::success(text);
}
