#pragma once
// What a bundle's Debian package is, read from its Info.plist and Settings.plist: the app's id
// (the installed paths, the desktop entry, the icon and the D-Bus service are named by it), the
// package's name (also the command it installs), version, synopsis and description, maintainer
// and homepage, and the icon's file.
//
// Each value ends up in the package's control file, the desktop entry, the D-Bus service file or
// a path, all of which give meaning to newlines, '=', ';' or '/'. The plists are the maker's
// files: a value that would change what those files say is refused, never mended, with one line
// that names the key and what is wrong with it.
#include <nlohmann/json.hpp>
#include <string>

#include "platform/foundation/Result.h"

struct BundlePackage {
  // The optional keys, looked up in Info.plist, then Settings.plist.
  static constexpr const char* kNameKey = "PackageName";
  static constexpr const char* kSummaryKey = "PackageSummary";
  static constexpr const char* kDescriptionKey = "PackageDescription";
  static constexpr const char* kMaintainerKey = "PackageMaintainer";
  static constexpr const char* kHomepageKey = "PackageHomepage";
  // A synopsis is one line of at most this many characters (Debian's policy).
  static constexpr std::size_t kMaxSummaryCharacters = 80;
  static constexpr std::size_t kMaxDescriptionBytes = 4096;

  std::string id;           // CFBundleIdentifier, a D-Bus well-known name
  std::string name;         // the Debian package's name, and the command in bin/
  std::string version;      // the Debian version
  std::string displayName;  // CFBundleDisplayName, else CFBundleName
  std::string summary;      // the description's first line
  std::string description;  // the rest, lines separated by \n (may be empty)
  std::string maintainer;   // "Name <address>"
  std::string homepage;     // empty: none
  std::string iconFile;     // a file name in the bundle (BundleIcon::fileName)

  // From the two plists as JSON (either may be null when the file is absent).
  static Result<BundlePackage> fromPlists(const nlohmann::json& info,
                                          const nlohmann::json& settings);

  // Whether `name` is a Debian package name: [a-z0-9][a-z0-9+.-]+.
  static bool isPackageName(const std::string& name);
  // The package's version from CFBundleShortVersionString and CFBundleVersion: the short version,
  // refined by the build number when the build differs from it ("2.3.1" and "2.3.1.7" give
  // "2.3.1.7"; "2.3.1" and "7" give "2.3.1+7"), so that two builds of one version still order.
  // A failure names the key whose value Debian cannot order.
  static Result<std::string> debianVersion(const nlohmann::json& shortVersion,
                                           const nlohmann::json& build);
};
