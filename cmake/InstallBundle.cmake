# The install of one bundle (see Install.cmake), run by `cmake --install` and by CPack with
# DESTDIR: file(INSTALL) puts DESTDIR in front of each destination and lists what it installs.
if(NOT EXISTS "${CORVEL_PACKAGE_FILES}/package.cmake")
  message(FATAL_ERROR "${CORVEL_PACKAGE_FILES} has no package.cmake: build the desktop_files target first")
endif()
include("${CORVEL_PACKAGE_FILES}/package.cmake")

set(prefix "${CMAKE_INSTALL_PREFIX}")
set(app_lib "${prefix}/lib/${CORVEL_APP_ID}")
set(app_share "${prefix}/share/${CORVEL_APP_ID}")
# The maker's files keep their contents, not their modes: a package's data is read by all and
# written by root alone.
set(data_modes FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

file(INSTALL DESTINATION "${app_lib}" TYPE EXECUTABLE FILES "${CORVEL_HOST_BINARY}")
if(CMAKE_INSTALL_DO_STRIP AND CORVEL_STRIP)
  # As Debian's own packages are stripped: the comment and note sections go too.
  execute_process(COMMAND "${CORVEL_STRIP}" --remove-section=.comment --remove-section=.note
                          "$ENV{DESTDIR}${app_lib}/corvel"
                  RESULT_VARIABLE stripped)
  if(NOT stripped EQUAL 0)
    message(FATAL_ERROR "cannot strip $ENV{DESTDIR}${app_lib}/corvel")
  endif()
endif()
if(CORVEL_WEBKIT_EXTENSION)
  file(INSTALL DESTINATION "${app_lib}/webkit-extension" TYPE SHARED_LIBRARY
       FILES "${CORVEL_WEBKIT_EXTENSION}")
endif()
# The command is a link to the host, which finds its files from the link's target.
file(INSTALL DESTINATION "${prefix}/bin" TYPE FILE FILES "${CORVEL_PACKAGE_FILES}/bin/${CORVEL_PACKAGE_NAME}")
# Names that start with '.' (a checkout's .git, an editor's files) are not the app's.
file(INSTALL DESTINATION "${app_share}/app" TYPE DIRECTORY FILES "${CORVEL_BUNDLE_DIR}/"
     ${data_modes} REGEX "/\\.[^/]*$" EXCLUDE)
file(INSTALL DESTINATION "${app_share}/panel" TYPE DIRECTORY FILES "${CORVEL_PANEL_DIR}/" ${data_modes})
file(INSTALL DESTINATION "${prefix}/share/applications" TYPE FILE
     FILES "${CORVEL_PACKAGE_FILES}/applications/${CORVEL_APP_ID}.desktop")
file(INSTALL DESTINATION "${prefix}/share/icons/hicolor" TYPE DIRECTORY
     FILES "${CORVEL_PACKAGE_FILES}/icons/" ${data_modes})
file(INSTALL DESTINATION "${prefix}/share/man/man1" TYPE FILE
     FILES "${CORVEL_PACKAGE_FILES}/man/${CORVEL_PACKAGE_NAME}.1.gz")
file(INSTALL DESTINATION "${prefix}/share/doc/${CORVEL_PACKAGE_NAME}" TYPE FILE
     FILES "${CORVEL_PACKAGE_FILES}/doc/copyright" "${CORVEL_PACKAGE_FILES}/doc/changelog.gz")

# The entry is DBusActivatable: the desktop starts the app through the session bus by its id, with
# this service file, whose Exec is the installed command's absolute path, known only here.
set(service "${CORVEL_PACKAGE_FILES}/dbus/${CORVEL_APP_ID}.service")
file(WRITE "${service}" "[D-BUS Service]\nName=${CORVEL_APP_ID}\nExec=${prefix}/bin/${CORVEL_PACKAGE_NAME} --desktop --gapplication-service\n")
file(INSTALL DESTINATION "${prefix}/share/dbus-1/services" TYPE FILE FILES "${service}")
