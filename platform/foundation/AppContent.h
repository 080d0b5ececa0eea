#pragma once
// The app's own web content, served under the virtual origin http://app.localhost/: URL paths
// map to files inside the bundle's www/ folder and never to anything outside it.
#include <filesystem>
#include <optional>
#include <string>

#include "platform/foundation/NSURLRequest.h"
#include "platform/foundation/URLLoadResult.h"

class AppContent {
 public:
  // The folder that the origin serves: the bundle folder's www/.
  static std::filesystem::path contentFolder();
  // The file for a URL path ("/", "/index.html", "/img/a%20b.png"), percent-decoded. None when
  // it is missing or would leave the folder (".." segments, encoded or not, or a symlink that
  // leads out). A folder stands for its index.html.
  static std::optional<std::filesystem::path> resolve(const std::string& urlPath);
  static std::optional<std::filesystem::path> resolve(const std::string& urlPath,
                                                      const std::filesystem::path& folder);
  // The Content-Type's type for a file name, by its extension; application/octet-stream when
  // the extension is unknown.
  static std::string mimeTypeForPath(const std::filesystem::path& path);
  // A URL path's text with its percent escapes decoded; none when it cannot be decoded or holds
  // a NUL, which would cut a file name short at the system call.
  static std::optional<std::string> percentDecode(const std::string& text);
  // Whether the type is text, which is served with charset utf-8.
  static bool isTextType(const std::string& mimeType);
  // The answer to a request for the origin: 200 with the file, typed by its extension (text in
  // utf-8), or 404 "Not Found"; a HEAD gets the headers without the body.
  static URLLoadResult serve(const NSURLRequest& request);
};
