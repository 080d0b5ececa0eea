#include "host/DeviceFolder.h"

#include <system_error>

DeviceFolder DeviceFolder::forApp(const std::filesystem::path& dataHome, const std::string& appId) {
  namespace fs = std::filesystem;
  DeviceFolder folder{dataHome / appId, {}};
  if (appId != kAppOfTheSharedFolder) return folder;
  std::error_code ec;
  if (fs::symlink_status(folder.path, ec).type() != fs::file_type::not_found) return folder;
  const fs::path earlier = dataHome / kSharedFolderName;
  // Only a real folder is taken: a link could point anywhere.
  if (fs::symlink_status(earlier, ec).type() != fs::file_type::directory) return folder;
  fs::rename(earlier, folder.path, ec);
  folder.note = ec ? "device: the earlier device in " + earlier.string() +
                         " could not be moved to " + folder.path.string() + " (" + ec.message() +
                         "); starting a new one"
                   : "device: the earlier device in " + earlier.string() + " is now in " +
                         folder.path.string();
  return folder;
}
