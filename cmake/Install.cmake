# `cmake --install`: the host, the demo bundle, the panel's web files, the desktop's menu entry and
# the app's icon. The binary finds the rest at <prefix>/share/corvel/ (HostOptions).

# The demo app's id on the desktop: its bundle's CFBundleIdentifier as a bus name (see
# DesktopIdentity), which names the entry, the icon and the window class. corvel-desktop-entry
# refuses an id that is not the bundle's, so the two cannot drift apart.
set(CORVEL_DESKTOP_ID com.corvel.mobile)
# The icon's sizes on the desktop (hicolor), made at build time from app/Icon.png.
set(CORVEL_ICON_SIZES 16 24 32 48 64 128 256 512)

# Installing (and so packaging) builds only what it installs, not the tests and benchmarks.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

install(TARGETS corvel RUNTIME DESTINATION bin)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/app/ DESTINATION share/corvel/app)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/${CORVEL_PANEL_SOURCE}/ DESTINATION share/corvel/panel)

# The menu entry, from app/Info.plist by a tool of ours, so that its name and URL schemes are the
# bundle's own.
add_executable(corvel-desktop-entry host/install/main.cpp)
target_link_libraries(corvel-desktop-entry PRIVATE corvel_host)
set(desktop_entry ${CMAKE_BINARY_DIR}/desktop/${CORVEL_DESKTOP_ID}.desktop)
add_custom_command(
  OUTPUT ${desktop_entry}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/desktop
  COMMAND corvel-desktop-entry ${CMAKE_SOURCE_DIR}/app/Info.plist ${CORVEL_DESKTOP_ID}
          ${desktop_entry}
  DEPENDS corvel-desktop-entry ${CMAKE_SOURCE_DIR}/app/Info.plist
  COMMENT "Writing ${CORVEL_DESKTOP_ID}.desktop from app/Info.plist"
  VERBATIM)
install(FILES ${desktop_entry} DESTINATION share/applications)

# The entry is DBusActivatable: the desktop starts the app through the session bus by its id, with
# this service file. Its Exec is the installed binary's absolute path, known at install time only
# (`cmake --install --prefix`, CPack's /usr with DESTDIR).
install(CODE "
  set(service \"${CMAKE_BINARY_DIR}/dbus/${CORVEL_DESKTOP_ID}.service\")
  file(WRITE \"\${service}\" \"[D-BUS Service]\\nName=${CORVEL_DESKTOP_ID}\\nExec=\${CMAKE_INSTALL_PREFIX}/bin/corvel --desktop --gapplication-service\\n\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/share/dbus-1/services\" TYPE FILE FILES \"\${service}\")
")

# Debian names ImageMagick's own binary convert-im6.q16; `convert` may be something else on PATH.
find_program(CORVEL_CONVERT NAMES convert-im6.q16 convert REQUIRED)
set(icons)
foreach(size IN LISTS CORVEL_ICON_SIZES)
  set(icon ${CMAKE_BINARY_DIR}/icons/${size}x${size}/apps/${CORVEL_DESKTOP_ID}.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}/apps
    COMMAND ${CORVEL_CONVERT} ${CMAKE_SOURCE_DIR}/app/Icon.png -resize ${size}x${size} -strip
            PNG32:${icon}
    DEPENDS ${CMAKE_SOURCE_DIR}/app/Icon.png
    VERBATIM)
  list(APPEND icons ${icon})
endforeach()
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/ DESTINATION share/icons/hicolor)

add_custom_target(desktop_files ALL DEPENDS ${desktop_entry} ${icons})
