#pragma once
// The web content folder as the app's origin serves it: a URL path resolves to a regular file
// inside the folder or to nothing. Percent escapes are decoded before the check, and the check is
// made on the resolved path, so neither ".." nor a symbolic link leads out of the folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class WebContentFolder {
 public:
  explicit WebContentFolder(std::filesystem::path folder);

  // The file for a URL path ("/index.html", "/img/a%20b.png"); none when it is missing, is not a
  // regular file, or lies outside the folder.
  std::optional<std::filesystem::path> resolve(std::string_view urlPath) const;
  // The content type for a file name, with a charset for text.
  static std::string contentType(const std::filesystem::path& file);
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;  // canonical, or empty when the folder does not exist
};
