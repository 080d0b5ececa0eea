# `make package`: a Debian package of what `cmake --install` puts in place, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvel")
set(CPACK_PACKAGE_CONTACT "Corvel developers <corvel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Hybrid app host: a mobile web app as a desktop application")
set(CPACK_PACKAGE_DESCRIPTION
    "Runs the Corvel demo app, a mobile web app with native services, in a window of its own\n\
(Chromium as the web view), started from the desktop's menu or by its URL scheme.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# corvel_<version>_<arch>.deb
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the binary links come from dpkg-shlibdeps; what it runs and shows does not:
# the browser it drives and a font with the demo page's Chinese text.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "chromium, fonts-wqy-microhei")
# Their dpkg triggers refresh the menu (and its URL schemes) and the icon cache.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "chromium-headless-shell, desktop-file-utils, xdg-utils")
include(CPack)
