#include "platform/uikit/DeviceFile.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/NSLog.h"

nlohmann::json DeviceFile::load() {
  auto text = ns::readFile(path_);
  if (!text) return nlohmann::json::object();
  auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) return parsed;
  auto aside = path_;
  aside += ".corrupt";
  std::error_code ec;
  std::filesystem::rename(path_, aside, ec);
  NSLog("device.json is unreadable; set aside as %@", aside.filename().string());
  return nlohmann::json::object();
}

bool DeviceFile::save(const nlohmann::json& contents, std::uint64_t version) {
  std::lock_guard lock(mutex_);
  if (version < written_) return true;
  written_ = version;
  // Texts reach the record from the page and the console; a stray invalid byte is replaced
  // rather than costing the whole record.
  return ns::writeFileAtomically(
      path_, contents.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}
