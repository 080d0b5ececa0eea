#include "host/chromium/SystemWindowFrame.h"

#include "platform/foundation/BoundedJSON.h"
#include "platform/foundation/Files.h"

bool SystemWindowFrame::use(const std::filesystem::path& profileFolder) {
  const auto file = profileFolder / "Default" / "Preferences";
  nlohmann::json preferences = nlohmann::json::object();
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) {
    auto bytes = ns::readFileBytes(file, kMaxPreferencesBytes);
    if (!bytes) return false;
    preferences = ns::parseJSON(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!preferences.is_object()) return false;
  }
  auto& browser = preferences["browser"];
  if (!browser.is_object()) browser = nlohmann::json::object();
  auto set = browser.find("custom_chrome_frame");
  if (set != browser.end() && set->is_boolean() && !set->get<bool>()) return true;
  browser["custom_chrome_frame"] = false;
  return ns::writeFileAtomically(
      file, preferences.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}
