/*
 * Rebuilds the declared URL types as a fresh array in which each entry has both keys, whatever the
 * plist held.
 */
#include "host/AppURLTypes.h"

#include "platform/foundation/NSString.h"

nlohmann::json AppURLTypes::fromInfo(const nlohmann::json& info) {
  nlohmann::json out = nlohmann::json::array();
  // A root that is not an object yields end(), so it shares the empty-array return below.
  auto types = info.is_object() ? info.find("CFBundleURLTypes") : info.end();
  if (types == info.end() || !types->is_array()) return out;
  for (const auto& type : *types) {
    if (out.size() >= kMaxTypes) break;
    if (!type.is_object()) continue;
    // These defaults stay when the name or schemes are unusable; the type is still listed.
    nlohmann::json entry = {{"name", nullptr}, {"schemes", nlohmann::json::array()}};
    if (auto name = type.find("CFBundleURLName"); name != type.end() && name->is_string())
      entry["name"] = *name;
    if (auto schemes = type.find("CFBundleURLSchemes");
        schemes != type.end() && schemes->is_array())
      for (const auto& scheme : *schemes) {
        // Counts schemes kept, so skipped ones use up no room.
        if (entry["schemes"].size() >= kMaxSchemes) break;
        if (scheme.is_string() && !scheme.get_ref<const std::string&>().empty())
          entry["schemes"].push_back(ns::lowercase(scheme.get<std::string>()));
      }
    out.push_back(std::move(entry));
  }
  return out;
}
