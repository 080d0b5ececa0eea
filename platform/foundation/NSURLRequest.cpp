#include "platform/foundation/NSURLRequest.h"

#include <strings.h>

namespace {
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}
}  // namespace

std::optional<std::string> NSURLRequest::valueForHTTPHeaderField(const std::string& name) const {
  for (const auto& [key, value] : headers_) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

void NSURLRequest::setValueForHTTPHeaderField(const std::string& value, const std::string& name) {
  // One entry per name whatever its case: the last spelling set is the one sent.
  std::erase_if(headers_, [&](const auto& entry) { return sameName(entry.first, name); });
  headers_[name] = value;
}

std::string NSURLRequest::description() const {
  return "<NSURLRequest> { URL: " + (url_ ? url_->absoluteString() : std::string("(null)")) + " }";
}
