#include "platform/uikit/DeviceFile.h"

#include "platform/foundation/BoundedJSON.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NSLog.h"

nlohmann::json DeviceFile::load() {
  std::error_code ec;
  if (std::filesystem::symlink_status(path_, ec).type() == std::filesystem::file_type::not_found)
    return nlohmann::json::object();
  auto text = std::filesystem::is_regular_file(path_, ec) ? ns::readFile(path_) : std::nullopt;
  if (!text) {
    // There but not readable (a folder, no permission, a failing disk): what it holds may still
    // be recovered, so it is moved away rather than overwritten by the next save.
    setAside(".unreadable", "cannot be read");
    return nlohmann::json::object();
  }
  auto parsed = ns::parseJSON(*text);
  if (parsed.is_object()) return parsed;
  setAside(".corrupt", "is unreadable");
  return nlohmann::json::object();
}

void DeviceFile::setAside(const std::string& suffix, const std::string& why) {
  auto aside = path_;
  aside += suffix;
  std::error_code ec;
  // An earlier file set aside for the same reason is kept too.
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(aside, ec)) && n < 100;
       ++n) {
    aside = path_;
    aside += suffix + "-" + std::to_string(n);
  }
  std::filesystem::rename(path_, aside, ec);
  if (ec) {
    std::lock_guard lock(mutex_);
    blocked_ = true;
    NSLog("device.json %@ and cannot be set aside (%@); the device's changes are not saved", why,
          ec.message());
    return;
  }
  NSLog("device.json %@; set aside as %@", why, aside.filename().string());
}

bool DeviceFile::save(const nlohmann::json& contents, std::uint64_t version) {
  std::lock_guard lock(mutex_);
  if (blocked_) return false;
  if (version < written_) return true;
  written_ = version;
  // Texts reach the record from the page and the console; a stray invalid byte is replaced
  // rather than costing the whole record.
  return ns::writeFileAtomically(
      path_, contents.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}
