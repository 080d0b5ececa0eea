#include "host/phone/PanelAccess.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace {

// ASCII letters and digits whatever the locale. '%' is not among them and nothing here decodes it,
// so "a%2Fb.js" is refused as it stands.
bool allowedNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

}  // namespace

PanelAccess::PanelAccess(std::string token, unsigned short port, std::filesystem::path folder,
                         bool devtools, bool appIcon)
    : token_(std::move(token)),
      port_(port),
      folder_(std::move(folder)),
      devtools_(devtools),
      appIcon_(appIcon) {}

std::string PanelAccess::newToken() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("no random bytes for the panel's token");
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // High half first: 0xA7 gives "a7", so 32 bytes make 64 characters, none of which needs escaping
  // in a URL.
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

std::string PanelAccess::contentType(const std::filesystem::path& file) {
  // The match is case-sensitive: "logo.PNG" gets an empty type, which fileFor() takes as a
  // refusal.
  const std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".ico") return "image/x-icon";
  return {};
}

// The whole value must match, port included: with port 8080, "localhost:8080" passes and
// "localhost" does not.
bool PanelAccess::hostAllowed(std::string_view host) const {
  const std::string port = std::string(":").append(std::to_string(port_));
  return host == "127.0.0.1" + port || host == "localhost" + port;
}

bool PanelAccess::originAllowed(std::string_view origin, bool devtools) const {
  const std::string port = std::string(":").append(std::to_string(port_));
  if (origin == "http://127.0.0.1" + port || origin == "http://localhost" + port) return true;
  // The desktop browser's own inspector, which the devtools address opens.
  return devtools && origin == "devtools://devtools";
}

bool PanelAccess::underToken(std::string_view target) const {
  std::string_view path = target.substr(0, target.find('?'));
  const std::string prefix = "/" + token_ + "/";
  // Compared in constant time: the token is the only secret here.
  return path.size() >= prefix.size() &&
         CRYPTO_memcmp(path.data(), prefix.data(), prefix.size()) == 0;
}

PanelAccess::Decision PanelAccess::decide(const Request& r) const {
  Decision d;
  if (!r.host || !hostAllowed(*r.host)) return d;
  if (!underToken(r.target)) return d;
  std::string_view path = r.target.substr(0, r.target.find('?'));
  std::string_view rest = path.substr(token_.size() + 2);
  const bool devtoolsPath = rest == "devtools";
  if (r.origin && !originAllowed(*r.origin, devtoolsPath && devtools_)) return d;
  d.verdict = Verdict::NotFound;
  if (r.method != "GET" && r.method != "HEAD") return d;
  if (r.upgrade) {
    if (rest == "ws") d.verdict = Verdict::PanelSocket;
    if (devtoolsPath && devtools_) d.verdict = Verdict::DevToolsSocket;
    return d;
  }
  if (rest == kAppIconName) {
    if (appIcon_) {
      d.verdict = Verdict::AppIcon;
      d.contentType = "image/png";
    }
    return d;
  }
  auto file = fileFor(rest.empty() ? std::string_view("index.html") : rest);
  if (!file) return d;
  d.verdict = Verdict::File;
  d.contentType = contentType(*file);
  d.file = std::move(*file);
  return d;
}

std::optional<std::filesystem::path> PanelAccess::fileFor(std::string_view name) const {
  // Plain names of the folder's own files: no escapes, no dot files (so no `..`), no folders.
  if (name.empty() || name.front() == '.' || name.size() > 128) return std::nullopt;
  for (char c : name)
    if (!allowedNameChar(c)) return std::nullopt;
  std::filesystem::path file = folder_ / std::string(name);
  if (contentType(file).empty()) return std::nullopt;
  std::error_code fileError, rootError, typeError;
  // A link that leads out of the folder does not count as the folder's file.
  auto real = std::filesystem::canonical(file, fileError);
  // The folder is resolved too, since it may itself be reached through a link; comparing its
  // unresolved path would refuse every file. A missing file sets fileError instead of throwing.
  auto root = std::filesystem::canonical(folder_, rootError);
  if (fileError || rootError || real.parent_path() != root ||
      !std::filesystem::is_regular_file(real, typeError))
    return std::nullopt;
  return real;
}
