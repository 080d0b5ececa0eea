#include "host/HostFiles.h"

#include <fstream>
#include <string>

// The panel's folder in the source tree, from the one place CMake names it (it installs it too).
#ifndef CORVEL_PANEL_SOURCE
#error "CORVEL_PANEL_SOURCE is set by CMakeLists.txt"
#endif

namespace {

namespace fs = std::filesystem;

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The first folder at or above the executable's that holds `part`, else none.
std::optional<fs::path> nearExecutable(const fs::path& executable, const fs::path& part) {
  for (auto dir = executable.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (present(dir / part)) return dir;
    if (dir == dir.parent_path()) break;
  }
  return std::nullopt;
}

// Where the folder `inSources` of the source tree (holding `marker`) is for this executable, or
// its installed copy `installed`: <prefix>/lib/<id>/corvel reads <prefix>/share/<id>/ (started
// through its link in <prefix>/bin, it is the link's target that /proc names).
fs::path locate(const fs::path& executable, const fs::path& currentFolder,
                const fs::path& installed, const fs::path& inSources, const fs::path& marker) {
  if (!executable.empty()) {
    const auto folder = executable.parent_path();
    if (folder.parent_path().filename() == "lib") {
      auto share = folder.parent_path().parent_path() / "share" / folder.filename() / installed;
      if (present(share / marker)) return share;
    }
    if (auto tree = HostFiles::recordedSourceTree(executable);
        tree && present(*tree / inSources / marker))
      return *tree / inSources;
    if (auto tree = nearExecutable(executable, inSources / marker)) return *tree / inSources;
  }
  return currentFolder / inSources;
}

}  // namespace

HostFiles HostFiles::forExecutable(const fs::path& executable, const fs::path& currentFolder) {
  return {locate(executable, currentFolder, "app", "app", fs::path("www") / "index.html"),
          locate(executable, currentFolder, "panel", CORVEL_PANEL_SOURCE, "index.html")};
}

HostFiles HostFiles::forThisExecutable() {
  std::error_code ec;
  auto executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) executable.clear();
  auto current = fs::current_path(ec);
  return forExecutable(executable, ec ? fs::path() : current);
}

std::optional<fs::path> HostFiles::recordedSourceTree(const fs::path& executable) {
  std::ifstream in(executable.parent_path() / kSourceTreeFile, std::ios::binary);
  if (!in) return std::nullopt;
  // A file that is not the build's (or grew past any path) is read no further than the bound.
  std::string text(kMaxSourceTreeFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxSourceTreeFileBytes) return std::nullopt;
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.find('\0') != std::string::npos) return std::nullopt;
  fs::path tree(text);
  if (!tree.is_absolute()) return std::nullopt;
  return tree.lexically_normal();
}
