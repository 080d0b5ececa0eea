/*
 * Loads a bundle folder's two property lists and serves values and resource paths from them. A bad
 * or absent list is logged and read as an empty dictionary, so construction goes on without it.
 * mainBundle keeps one shared bundle in a mutex-guarded slot and replaces it when the
 * environment's folder differs. Settings can be overridden by environment variables, which are
 * read at each lookup.
 */
#include "platform/foundation/NSBundle.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/foundation/Environment.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/PropertyList.h"

namespace fs = std::filesystem;

namespace {

struct MainBundleSlot {
  std::mutex mutex;
  Ref<NSBundle> bundle;
};

// A function-local static is built on first use, and thread-safely, so no start-up order matters.
MainBundleSlot& mainSlot() {
  static MainBundleSlot slot;
  return slot;
}

// Only the file's name and place are logged: settings hold keys and secrets.
nlohmann::json readDictionary(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    NSLog("NSBundle: %@ is missing; using an empty dictionary", path.string());
    return nlohmann::json::object();
  }
  auto bytes = ns::readFile(path);
  if (!bytes) {
    NSLog("NSBundle: %@ cannot be read; using an empty dictionary", path.string());
    return nlohmann::json::object();
  }
  auto parsed = PropertyList::parse(*bytes);
  if (!parsed || !parsed->is_object()) {
    NSLog("NSBundle: %@ is not a property-list dictionary; using an empty dictionary",
          path.string());
    return nlohmann::json::object();
  }
  return std::move(*parsed);
}

// Rejects an absolute name, because joining it to a folder would discard the folder, and any ".."
// component. "sub/page" and "a..b" pass.
bool isPlainName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  for (const auto& part : fs::path(name))
    if (part == "..") return false;
  return true;
}

}  // namespace

NSBundle::NSBundle(fs::path folder) : folder_(std::move(folder)) {
  if (folder_.empty()) {
    NSLog("NSBundle: no bundle folder is set; Info.plist and Settings.plist are empty");
    return;
  }
  info_ = readDictionary(folder_ / "Info.plist");
  settings_ = readDictionary(folder_ / "Settings.plist");
}

Ref<NSBundle> NSBundle::mainBundle() {
  fs::path folder = ns::Environment::bundleFolder();
  {
    std::lock_guard lock(mainSlot().mutex);
    if (mainSlot().bundle && mainSlot().bundle->bundlePath() == folder) return mainSlot().bundle;
  }
  // Read outside the lock (it logs); if two threads race, the first one stored wins.
  auto fresh = std::make_shared<NSBundle>(folder);
  std::lock_guard lock(mainSlot().mutex);
  if (!mainSlot().bundle || mainSlot().bundle->bundlePath() != folder) mainSlot().bundle = fresh;
  return mainSlot().bundle;
}

// Bundles already handed out stay alive through their own references; the next mainBundle() call
// reads the files again.
void NSBundle::reloadMainBundle() {
  std::lock_guard lock(mainSlot().mutex);
  mainSlot().bundle.reset();
}

std::string NSBundle::bundleIdentifier() const {
  auto value = objectForInfoDictionaryKey("CFBundleIdentifier");
  return value.is_string() ? value.get<std::string>() : std::string();
}

nlohmann::json NSBundle::objectForInfoDictionaryKey(const std::string& key) const {
  auto it = info_.find(key);
  // A missing key gives JSON null, which bundleIdentifier turns into an empty string.
  return it == info_.end() ? nlohmann::json() : *it;
}

nlohmann::json NSBundle::settingForKey(const std::string& key) const {
  auto it = settings_.find(key);
  nlohmann::json value = it == settings_.end() ? nlohmann::json() : *it;
  const char* fromEnvironment = std::getenv(("CORVEL_SETTING_" + key).c_str());
  if (!fromEnvironment) return value;
  // Null includes a setting absent from the file, so the environment can supply one the list
  // lacks.
  if (value.is_null() || value.is_string()) return std::string(fromEnvironment);
  // An empty array counts too, as all_of is true for no elements. With ["a"] stored, "b c" in the
  // environment gives ["b", "c"].
  const bool texts = value.is_array() && std::all_of(value.begin(), value.end(),
                                                     [](const auto& e) { return e.is_string(); });
  // An array of texts is replaced by the environment's words, separated by blanks.
  if (texts) return ns::splitOnBlanks(fromEnvironment);
  NSLog(
      "NSBundle: CORVEL_SETTING_%@ is ignored: the setting %@ is not a string or an array of "
      "strings",
      key, key);
  return value;
}

std::optional<std::string> NSBundle::stringSettingForKey(const std::string& key) const {
  auto value = settingForKey(key);
  // An array setting gives none here, even when the environment supplied it.
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::string> NSBundle::pathForResourceofType(const std::string& name,
                                                           const std::string& type) const {
  if (folder_.empty() || !isPlainName(name)) return std::nullopt;
  std::string file = name;
  // Both "png" and ".png" turn "icon" into "icon.png".
  if (!type.empty()) file += (type.front() == '.' ? "" : ".") + type;
  std::error_code ec;
  // The bundle folder is tried first, so its file hides one of the same name in the web content.
  for (const auto& base : {folder_, webContentPath()}) {
    auto candidate = base / file;
    if (fs::is_regular_file(candidate, ec)) return candidate.string();
  }
  return std::nullopt;
}
