#pragma once
// Where the host's own files are for an executable: the default bundle (app/) and the panel's
// web files. Looked for, in order:
//   1. installed with it: <prefix>/lib/<id>/corvel reads <prefix>/share/<id>/{app,panel};
//   2. in the source tree its build was configured from, which the build names in a file beside
//      the binary (corvel-source-tree), wherever the build folder is;
//   3. in a source tree at or above the executable's folder;
//   4. under the current folder.
// The installed copy comes first: a prefix may well lie inside a checkout, and its files are the
// ones that were installed with this binary. The recorded tree comes before the walk up, since a
// build folder may lie inside another checkout than the one it builds.
#include <cstddef>
#include <filesystem>
#include <optional>

struct HostFiles {
  std::filesystem::path bundle;  // the default bundle (its www/index.html may still be missing)
  std::filesystem::path panel;   // the panel's folder

  // Beside the binary in a build folder: the source tree's absolute path on its first line.
  static constexpr const char* kSourceTreeFile = "corvel-source-tree";
  static constexpr std::size_t kMaxSourceTreeFileBytes = 4096;

  static HostFiles forExecutable(const std::filesystem::path& executable,
                                 const std::filesystem::path& currentFolder);
  // For the running program (/proc/self/exe) and the current folder.
  static HostFiles forThisExecutable();
  // The tree that the file beside the executable names; none when the file is missing, larger
  // than its bound, or does not name an absolute path.
  static std::optional<std::filesystem::path> recordedSourceTree(
      const std::filesystem::path& executable);
};
