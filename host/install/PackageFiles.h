#pragma once
// What the install and the Debian package take from a bundle, written at build time into a folder
// of the build tree, from the bundle alone:
//   package.cmake                       the package's values (BundlePackage) and the bundle's
//                                       folder, for the install and CPack, as CMake variables
//                                       CORVEL_APP_ID, ..., CORVEL_BUNDLE_DIR
//   applications/<id>.desktop           the menu entry (DesktopEntry)
//   icons/<n>x<n>/apps/<id>.png         the icon at each size (PackageIcons)
//   doc/copyright, doc/changelog.gz     the package's notes, as Debian wants them
//   bin/<package>                       the command: a link to ../lib/<id>/corvel
//   man/<package>.1.gz                  its manual page
// Before anything is written the bundle's folder is checked: what the package would carry must
// be plain files and folders (no links out of it, no devices), with names a package can hold.
#include <filesystem>
#include <optional>
#include <string>

#include "host/install/BundlePackage.h"

class PackageFiles {
 public:
  // A bundle holds at most this many files and folders.
  static constexpr std::size_t kMaxEntries = 20000;

  // The one-line reason nothing usable was written, else none.
  static std::optional<std::string> write(const std::filesystem::path& bundle,
                                          const std::filesystem::path& folder);

  // The first entry of the bundle a package cannot carry, as one line; else none. Names that
  // start with '.' are not installed (a checkout's .git), and not looked into.
  static std::optional<std::string> checkContents(const std::filesystem::path& bundle);
  // `value` as a CMake bracket argument, which nothing inside it can end or expand.
  static std::string cmakeLiteral(const std::string& value);
  // The CMake file of the package's values, and the bundle's folder (CORVEL_BUNDLE_DIR).
  static std::string cmakeValues(const BundlePackage& package, const std::string& bundle);
};
