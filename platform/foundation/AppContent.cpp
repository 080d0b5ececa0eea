/*
 * Turns a URL path into a file under one root folder and wraps the file's bytes in an HTTP-style
 * answer. A request enters at serve, which resolves the path, reads the file and types it by its
 * extension; a failure at resolving or reading ends as the same 404. The path is decoded before it
 * is checked, and symbolic links are followed before the result is compared with the root.
 */
#include "platform/foundation/AppContent.h"

#include <curl/curl.h>

#include <memory>
#include <unordered_map>

#include "platform/foundation/Files.h"
#include "platform/foundation/NSBundle.h"
#include "platform/foundation/NSString.h"

namespace fs = std::filesystem;

namespace {

// Compares whole path components, so /a/www2 is not inside /a/www although the text begins the
// same way. The root counts as inside itself, which lets "/" resolve.
bool isInside(const fs::path& candidate, const fs::path& root) {
  auto c = candidate.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (r->empty()) continue;  // a trailing separator on the root
    if (c == candidate.end() || *c != *r) return false;
  }
  return true;
}

}  // namespace

fs::path AppContent::contentFolder() {
  return NSBundle::mainBundle()->webContentPath();
}

std::optional<fs::path> AppContent::resolve(const std::string& urlPath) {
  return resolve(urlPath, contentFolder());
}

std::optional<fs::path> AppContent::resolve(const std::string& urlPath, const fs::path& folder) {
  // The query and fragment are cut off before decoding, so an escaped question mark stays part of
  // the name: "/a%3Fb.txt?v=1" becomes "/a?b.txt".
  auto decoded = percentDecode(urlPath.substr(0, urlPath.find_first_of("?#")));
  if (!decoded) return std::nullopt;
  // The leading slash has to go: joining the root with an absolute path would discard the root and
  // give that path alone.
  fs::path relative = fs::path(*decoded).relative_path();
  for (const auto& segment : relative) {
    // Refused even where the path would stay inside, as in "/a/../b".
    if (segment == "..") return std::nullopt;
  }
  std::error_code ec;
  fs::path root = fs::weakly_canonical(folder, ec);
  if (ec || !fs::is_directory(root, ec)) return std::nullopt;
  // Follows links in the part of the path that exists. The root went through the same call, so the
  // two compare like with like.
  fs::path target = fs::weakly_canonical(root / relative, ec);
  if (ec || !isInside(target, root)) return std::nullopt;
  if (fs::is_directory(target, ec)) {
    // The index file may itself be a link that leads out, so the inside check is repeated after it
    // is appended.
    target = fs::weakly_canonical(target / "index.html", ec);
    if (ec || !isInside(target, root)) return std::nullopt;
  }
  if (!fs::is_regular_file(target, ec)) return std::nullopt;
  return target;
}

std::string AppContent::mimeTypeForPath(const fs::path& path) {
  static const std::unordered_map<std::string, std::string> types = {
      {".html", "text/html"},        {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},          {".json", "application/json"},
      {".map", "application/json"},  {".txt", "text/plain"},        {".xml", "application/xml"},
      {".plist", "application/xml"}, {".png", "image/png"},         {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},         {".bmp", "image/bmp"},
      {".svg", "image/svg+xml"},     {".ico", "image/x-icon"},      {".webp", "image/webp"},
      {".tif", "image/tiff"},        {".tiff", "image/tiff"},       {".woff", "font/woff"},
      {".woff2", "font/woff2"},      {".ttf", "font/ttf"},          {".otf", "font/otf"},
      {".mp3", "audio/mpeg"},        {".wav", "audio/wav"},         {".mp4", "video/mp4"},
      {".webm", "video/webm"},       {".wasm", "application/wasm"}, {".pdf", "application/pdf"},
  };
  // Only the last extension counts, with its dot and in lower case: "app.min.JS" is looked up as
  // ".js".
  auto it = types.find(ns::lowercase(path.extension().string()));
  return it == types.end() ? "application/octet-stream" : it->second;
}

bool AppContent::isTextType(const std::string& mimeType) {
  return mimeType.starts_with("text/") || mimeType == "application/json" ||
         mimeType == "application/xml" || mimeType == "image/svg+xml";
}

std::optional<std::string> AppContent::percentDecode(const std::string& text) {
  int length = 0;
  // curl allocates the decoded text, which must be released with curl_free, hence the deleter.
  std::unique_ptr<char, decltype(&curl_free)> decoded(
      curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length),
      &curl_free);
  if (!decoded) return std::nullopt;
  // Built from the reported length, not up to the first NUL, so that a decoded %00 is still there
  // for the next check to find.
  std::string out(decoded.get(), static_cast<std::size_t>(length));
  if (out.find('\0') != std::string::npos) return std::nullopt;
  return out;
}

URLLoadResult AppContent::serve(const NSURLRequest& request) {
  const auto& url = request.URL();
  auto file = resolve(url->path().empty() ? "/" : url->path());
  // A file that disappears between resolving and reading gives no contents, and so a 404 too.
  std::optional<std::string> contents = file ? ns::readFile(*file) : std::nullopt;
  std::map<std::string, std::string> headers;
  int status = contents ? 200 : 404;
  std::string mime = contents ? mimeTypeForPath(*file) : "text/plain";
  // Must come after the status and type are chosen, since both test for missing contents. From
  // here on contents holds a value.
  if (!contents) contents = "Not Found";
  std::optional<std::string> encoding;
  if (isTextType(mime)) encoding = "utf-8";
  headers["content-type"] = mime + (encoding ? "; charset=utf-8" : "");
  // Taken from the contents, not from the data sent, so a HEAD reports the size that a GET would
  // deliver.
  headers["content-length"] = std::to_string(contents->size());
  auto length = static_cast<long long>(contents->size());
  URLLoadResult result;
  result.response =
      std::make_shared<NSHTTPURLResponse>(url, status, std::move(headers), mime, length, encoding);
  result.data = request.HTTPMethod() == "HEAD" ? std::make_shared<NSData>()
                                               : NSData::dataWithString(*contents);
  return result;
}
