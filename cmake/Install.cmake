# `cmake --install` (and so `make package`): an app bundle as a desktop application, under paths
# of the app's own, so that the demo and any number of apps made with Corvel install side by side:
#   lib/<id>/corvel                      the host
#   bin/<package>                        the command that starts it (a link to the host)
#   share/<id>/app/, share/<id>/panel/   the bundle and the panel's web files
#   share/applications/<id>.desktop, share/dbus-1/services/<id>.service,
#   share/icons/hicolor/<n>x<n>/apps/<id>.png, share/doc/<package>/, share/man/man1/<package>.1.gz
# <id> is the bundle's CFBundleIdentifier and <package> its package's name (host/install/
# BundlePackage.h); the installed host finds its files from where it lies (HostOptions).
#
# CORVEL_BUNDLE picks the bundle (`make package BUNDLE=DIR`); empty, the demo in app/.
set(CORVEL_BUNDLE "" CACHE PATH "The app bundle to install and package (empty: the demo, app/)")
if(CORVEL_BUNDLE)
  get_filename_component(CORVEL_BUNDLE_DIR "${CORVEL_BUNDLE}" ABSOLUTE)
else()
  set(CORVEL_BUNDLE_DIR ${CMAKE_SOURCE_DIR}/app)
endif()
if(NOT IS_DIRECTORY "${CORVEL_BUNDLE_DIR}")
  message(FATAL_ERROR "CORVEL_BUNDLE: ${CORVEL_BUNDLE_DIR} is not a folder")
endif()

# Installing (and so packaging) builds only what it installs, not the tests and benchmarks.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

# What the package takes from the bundle (its values, menu entry, icons, notes), written by a tool
# of ours, which refuses a bundle that cannot make a valid package with one line naming the key.
# The folder is made anew each time, so nothing of an earlier bundle's stays in it.
set(CORVEL_PACKAGE_FILES ${CMAKE_BINARY_DIR}/package)
add_executable(corvel-package-files host/install/main.cpp)
target_link_libraries(corvel-package-files PRIVATE corvel_host)
file(GLOB_RECURSE corvel_bundle_files CONFIGURE_DEPENDS ${CORVEL_BUNDLE_DIR}/*)
add_custom_command(
  OUTPUT ${CORVEL_PACKAGE_FILES}/package.cmake
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CORVEL_PACKAGE_FILES}
  COMMAND corvel-package-files ${CORVEL_BUNDLE_DIR} ${CORVEL_PACKAGE_FILES}
  DEPENDS corvel-package-files ${corvel_bundle_files}
  COMMENT "Reading the package of the bundle ${CORVEL_BUNDLE_DIR}"
  VERBATIM)
add_custom_target(desktop_files ALL DEPENDS ${CORVEL_PACKAGE_FILES}/package.cmake)
# The WebKit engine's web process extension goes beside the host (lib/<id>/webkit-extension/),
# where the installed host looks for it; what installs the host builds it too.
set(CORVEL_WEBKIT_EXTENSION_FILE "")
if(TARGET corvel_webkit_extension)
  add_dependencies(desktop_files corvel_webkit_extension)
  set(CORVEL_WEBKIT_EXTENSION_FILE $<TARGET_FILE:corvel_webkit_extension>)
endif()

# The paths hold the bundle's id, known once the tool has read it: the install is a script that
# reads its values (cmake/InstallBundle.cmake). It strips the host where CPack asks for it.
# $CORVEL_PACKAGE_FILES, when set, names another folder the tool wrote: the same build then
# installs and packages another bundle without being configured again,
#   corvel-package-files DIR OUT && CORVEL_PACKAGE_FILES=OUT cpack
install(CODE "
  set(CORVEL_PACKAGE_FILES [[${CORVEL_PACKAGE_FILES}]])
  if(DEFINED ENV{CORVEL_PACKAGE_FILES})
    set(CORVEL_PACKAGE_FILES \"\$ENV{CORVEL_PACKAGE_FILES}\")
  endif()
  set(CORVEL_PANEL_DIR [[${CMAKE_SOURCE_DIR}/${CORVEL_PANEL_SOURCE}]])
  set(CORVEL_HOST_BINARY [[$<TARGET_FILE:corvel>]])
  set(CORVEL_WEBKIT_EXTENSION [[${CORVEL_WEBKIT_EXTENSION_FILE}]])
  set(CORVEL_STRIP [[${CMAKE_STRIP}]])
  include([[${CMAKE_SOURCE_DIR}/cmake/InstallBundle.cmake]])
")
