#pragma once
// Who may ask the panel's server for what. The server listens on loopback, but any page the
// person's browser shows can reach loopback too: so every request must carry the token in its
// path, name this server in Host (a rebound DNS name does not), and come from the panel's own
// origin when it says where it comes from. What is refused gets a bare 403; what is not there a
// bare 404.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class PanelAccess {
 public:
  enum class Verdict { Forbidden, NotFound, File, AppIcon, PanelSocket, DevToolsSocket };
  // Where the app's icon is served (with appIcon): a name no file of the panel's can have.
  static constexpr std::string_view kAppIconName = "app-icon";
  struct Request {
    std::string_view method;  // GET, HEAD, ...
    std::string_view target;  // the request line's path (with any query)
    std::optional<std::string_view> host, origin;
    bool upgrade = false;  // a WebSocket upgrade
  };
  struct Decision {
    Verdict verdict = Verdict::Forbidden;
    std::filesystem::path file;  // File: the file under the panel's folder
    std::string contentType;     // File, AppIcon: its type
  };

  // appIcon: whether the app's icon is served (the bundle's, which the server holds).
  PanelAccess(std::string token, unsigned short port, std::filesystem::path folder, bool devtools,
              bool appIcon = false);
  Decision decide(const Request& request) const;
  // Whether a request's target (with any query) lies under the token: what a connection shows
  // with its request line before it is given a panel's room.
  bool underToken(std::string_view target) const;

  // 32 bytes from the system's CSPRNG, as hex; throws when there is no randomness to be had.
  static std::string newToken();
  // The content type of the panel's file types; empty for any other (they are not served).
  static std::string contentType(const std::filesystem::path& file);
  const std::string& token() const { return token_; }

 private:
  bool hostAllowed(std::string_view host) const;
  bool originAllowed(std::string_view origin, bool devtools) const;
  std::optional<std::filesystem::path> fileFor(std::string_view name) const;

  std::string token_;
  unsigned short port_;
  std::filesystem::path folder_;
  bool devtools_;
  bool appIcon_;
};
