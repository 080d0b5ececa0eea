# Read by CPack as it makes the package (CPACK_PROJECT_CONFIG_FILE): the package's name, version,
# description, maintainer and homepage are the bundle's, as the build read them (Install.cmake).
# $CORVEL_PACKAGE_FILES as the install takes it (Install.cmake).
if(DEFINED ENV{CORVEL_PACKAGE_FILES})
  set(CPACK_CORVEL_PACKAGE_FILES "$ENV{CORVEL_PACKAGE_FILES}")
endif()
if(NOT EXISTS "${CPACK_CORVEL_PACKAGE_FILES}/package.cmake")
  message(FATAL_ERROR "${CPACK_CORVEL_PACKAGE_FILES} has no package.cmake: build the desktop_files target first")
endif()
include("${CPACK_CORVEL_PACKAGE_FILES}/package.cmake")
set(CPACK_PACKAGE_NAME "${CORVEL_PACKAGE_NAME}")
set(CPACK_DEBIAN_PACKAGE_NAME "${CORVEL_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${CORVEL_PACKAGE_VERSION}")
set(CPACK_DEBIAN_PACKAGE_VERSION "${CORVEL_PACKAGE_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CORVEL_PACKAGE_SUMMARY}")
set(CPACK_PACKAGE_DESCRIPTION "${CORVEL_PACKAGE_DESCRIPTION}")
# CPack writes the summary as the synopsis line and this below it, a space before each line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CORVEL_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "${CORVEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVEL_PACKAGE_MAINTAINER}")
if(CORVEL_PACKAGE_HOMEPAGE)
  set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CORVEL_PACKAGE_HOMEPAGE}")
endif()
