#include "host/web/BridgeRefusal.h"

#include "platform/foundation/TextEncoding.h"

namespace {

// Text from the page's side in a log line: valid UTF-8, no control characters (a line break
// would start a line of its own that the page wrote), no longer than the bound.
std::string shown(const std::string& text) {
  std::string valid = ns::validUTF8(text);
  std::string plain;
  plain.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    // C1 controls are U+0080..U+009F, in UTF-8 0xC2 0x80..0x9F.
    if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      plain += '?';
      ++i;
    } else {
      plain += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
  }
  const auto kept = ns::utf8Prefix(plain, BridgeRefusal::kMaxShown);
  return kept.size() < plain.size() ? std::string(kept) + "..." : plain;
}

bool opaque(const std::string& origin) {
  return origin.empty() || origin == "null";
}

std::string originText(const std::string& origin) {
  return opaque(origin) ? "an opaque origin" : shown(origin);
}

}  // namespace

BridgeRefusal::Kind BridgeRefusal::ofTargetType(const std::string& type) {
  if (type == "iframe") return Kind::Frame;
  if (type == "page" || type == "tab") return Kind::Popup;
  if (type == "worker" || type == "shared_worker" || type == "service_worker") return Kind::Worker;
  return Kind::OtherTarget;
}

std::string BridgeRefusal::line() const {
  const std::string from = "bridge call refused from ";
  switch (kind) {
    case Kind::Frame:
      return from + "a frame of " + originText(origin) + " inside the page " +
             (page.empty() ? std::string("(not known)") : shown(page));
    case Kind::Popup:
      return from + "a popup of " + originText(origin);
    case Kind::Worker:
      return from + "a worker of " + originText(origin);
    case Kind::OtherTarget:
      return from + "a target of type " + (targetType.empty() ? "(none)" : shown(targetType)) +
             " of " + originText(origin);
    case Kind::IsolatedWorld:
      return from + "an isolated world (not the page's own scripts) of " + originText(origin);
    case Kind::UnlistedOrigin:
      return from + (opaque(origin) ? "a page of an opaque origin"
                                    : "a page of the unlisted origin " + shown(origin));
    case Kind::UnknownContext:
      break;
  }
  return from + "an unknown context";
}
