#include "host/desktop/DesktopIdentity.h"

#include <cctype>
#include <sstream>

#include "host/AppURLTypes.h"
#include "platform/foundation/TextEncoding.h"

namespace {

constexpr std::size_t kMaxBusName = 255;
constexpr std::size_t kMaxDisplayName = 256;
constexpr const char* kFallbackId = "app.corvel.App";

// A missing key, a value that is not a string and an info that is not an object all come back as
// an empty string, which callers treat as absent.
std::string text(const nlohmann::json& info, const char* key) {
  auto it = info.is_object() ? info.find(key) : info.end();
  return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string DesktopIdentity::busName(const std::string& id) {
  std::vector<std::string> elements;
  std::string element;
  auto close = [&] {
    if (element.empty()) return;
    // An element may not start with a digit.
    if (std::isdigit(static_cast<unsigned char>(element.front())))
      element.insert(element.begin(), '_');
    elements.push_back(element);
    element.clear();
  };
  for (char c : id) {
    if (c == '.') {
      close();
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-') {
      element.push_back(c);
    } else {
      element.push_back('_');
    }
  }
  close();
  if (elements.size() < 2) return kFallbackId;
  std::string name;
  for (const auto& e : elements) {
    if (name.size() + e.size() + 1 > kMaxBusName) break;
    name += (name.empty() ? "" : ".") + e;
  }
  return name.find('.') == std::string::npos ? kFallbackId : name;
}

DesktopIdentity DesktopIdentity::fromInfo(const nlohmann::json& info) {
  DesktopIdentity identity;
  identity.applicationId = busName(text(info, "CFBundleIdentifier"));
  // The application id doubles as the window class, the usual pairing on desktops that match
  // windows with their .desktop file.
  identity.windowClass = identity.applicationId;
  identity.iconName = identity.applicationId;
  identity.desktopEntry = identity.applicationId;
  for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
    identity.displayName = text(info, key);
    if (!identity.displayName.empty()) break;
  }
  if (identity.displayName.empty()) identity.displayName = "App";
  // The name goes out on the bus (notifications' app name and title), where only UTF-8 is taken:
  // the maker's bytes are made valid first, then bounded without cutting a character.
  identity.displayName =
      std::string(ns::utf8Prefix(ns::validUTF8(identity.displayName), kMaxDisplayName));
  for (const auto& type : AppURLTypes::fromInfo(info))
    for (const auto& scheme : type.value("schemes", nlohmann::json::array()))
      if (scheme.is_string()) identity.schemes.insert(scheme.get<std::string>());
  return identity;
}
