# `make package`: a Debian package of what `cmake --install` puts in place, under /usr, named
# <package>_<version>_<arch>.deb. Its name, version, description, maintainer and homepage are the
# bundle's (cmake/CPackBundle.cmake reads them when CPack runs); what follows is the host's.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR "Corvel")
set(CPACK_CORVEL_PACKAGE_FILES ${CORVEL_PACKAGE_FILES})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/CPackBundle.cmake)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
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
