// Writes what the install and the Debian package take from an app bundle (PackageFiles), at
// build time:
//   corvel-package-files BUNDLE OUT
// Exits 1 with one line on standard error naming what in the bundle cannot be packaged.
#include <cstdio>

#include "host/install/PackageFiles.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BUNDLE OUT\n", argv[0]);
    return 2;
  }
  if (auto problem = PackageFiles::write(argv[1], argv[2])) {
    std::fprintf(stderr, "corvel-package-files: %s: %s\n", argv[1], problem->c_str());
    return 1;
  }
  return 0;
}
