// Writes the desktop entry of an app bundle at build time:
//   corvel-desktop-entry INFO.plist ID OUT.desktop
// Exits 1 with one line on standard error when the plist cannot be read or names no app.
#include <cstdio>
#include <fstream>

#include "host/desktop/DesktopIdentity.h"
#include "host/install/DesktopEntry.h"
#include "platform/foundation/PropertyList.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s INFO.plist ID OUT.desktop\n", argv[0]);
    return 2;
  }
  auto info = PropertyList::readFile(argv[1]);
  if (!info) {
    std::fprintf(stderr, "corvel-desktop-entry: cannot read %s\n", argv[1]);
    return 1;
  }
  // The running app names itself from the bundle: an entry under another id would match none of
  // its windows, and the desktop could not activate it.
  const std::string id = DesktopIdentity::fromInfo(*info).applicationId;
  if (id != argv[2]) {
    std::fprintf(stderr, "corvel-desktop-entry: the id %s is not the bundle's (%s)\n", argv[2],
                 id.c_str());
    return 1;
  }
  auto entry = DesktopEntry::fromInfo(*info, argv[2]);
  if (!entry) {
    std::fprintf(stderr, "corvel-desktop-entry: %s has no CFBundleDisplayName or CFBundleName\n",
                 argv[1]);
    return 1;
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << *entry;
  if (!out.flush()) {
    std::fprintf(stderr, "corvel-desktop-entry: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
