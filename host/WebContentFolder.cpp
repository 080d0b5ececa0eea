/*
 * Maps URL paths to files under one root folder and names their content types. The constructor
 * fixes the root in canonical form; resolve() cleans the path as text first, then has the file
 * system resolve it and compares the result with that root, so both sides must be canonical.
 */
#include "host/WebContentFolder.h"

#include <algorithm>
#include <map>

#include "platform/foundation/NSString.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes once only: "%20" becomes a space and "%2520" becomes "%20". A cut-off escape such as
// "%2" or a non-hex one such as "%zz" rejects the whole text.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

WebContentFolder::WebContentFolder(std::filesystem::path folder) {
  std::error_code ec;
  folder_ = std::filesystem::canonical(folder, ec);
  // An empty folder_ makes resolve() answer none for every path.
  if (ec) folder_.clear();
}

std::optional<std::filesystem::path> WebContentFolder::resolve(std::string_view urlPath) const {
  if (folder_.empty()) return std::nullopt;
  // Cut before decoding, so that an escaped "%3F" stays part of the file name: "/a%3Fb?x=1" looks
  // for "a?b".
  auto cut = urlPath.find_first_of("?#");
  if (cut != std::string_view::npos) urlPath = urlPath.substr(0, cut);
  auto decoded = percentDecode(urlPath);
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  std::filesystem::path relative;
  for (const auto& part : ns::split(*decoded, "/")) {
    if (part.empty() || part == ".") continue;
    // Any ".." is refused, even one that would stay inside the folder, and "%2e%2e" is caught too
    // because the text is already decoded.
    if (part == ".." || part.find('\\') != std::string::npos) return std::nullopt;
    relative /= part;
  }
  // Only the root gets index.html; a subfolder's path ends at the regular-file check below and
  // gives none.
  if (relative.empty()) relative = "index.html";
  std::error_code ec;
  // Also fails when the file does not exist, which gives none.
  auto resolved = std::filesystem::canonical(folder_ / relative, ec);
  if (ec) return std::nullopt;
  // Compare whole path components: "/www-other" must not pass as being inside "/www".
  auto [folderEnd, resolvedIt] =
      std::mismatch(folder_.begin(), folder_.end(), resolved.begin(), resolved.end());
  if (folderEnd != folder_.end()) return std::nullopt;
  if (!std::filesystem::is_regular_file(resolved, ec)) return std::nullopt;
  return resolved;
}

std::string WebContentFolder::contentType(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".wasm", "application/wasm"},
  };
  // Lowercasing lets "A.PNG" match ".png"; an unknown or absent extension is served as plain
  // bytes.
  auto it = types.find(ns::lowercase(file.extension().string()));
  return it == types.end() ? "application/octet-stream" : it->second;
}
