# Installing Velune on Linux: the program, its menu entry, its AppStream
# metadata, the icon at every hicolor size, the manual page and, for the
# Debian package, the documents Debian asks for.
include(GNUInstallDirs)

set(VELUNE_APP_ID "com.morvanemagazine.velune")
set(VELUNE_SCREENSHOT_BASE "${VELUNE_MAKER_URL}velune/capturas/" CACHE STRING
    "Folder of the screenshots named in the AppStream metadata, ending in /")
set(VELUNE_PACKAGE_MAINTAINER "Morvane Magazine <velune@morvanemagazine.com>" CACHE STRING
    "Maintainer of the Debian package")

set(_linux "${PROJECT_SOURCE_DIR}/host/resources/linux")
set(_out "${CMAKE_BINARY_DIR}/install-files")
configure_file("${_linux}/${VELUNE_APP_ID}.metainfo.xml.in"
               "${_out}/${VELUNE_APP_ID}.metainfo.xml" @ONLY)

# Debian wants these compressed without a timestamp, so that two builds of the
# same sources give the same package.
find_program(VELUNE_GZIP gzip REQUIRED)
set(_gz "")
foreach(pair "velune.1;velune.1.gz" "changelog;changelog.gz")
  list(GET pair 0 src)
  list(GET pair 1 dst)
  add_custom_command(OUTPUT "${_out}/${dst}"
    COMMAND "${VELUNE_GZIP}" -9nc "${_linux}/${src}" > "${_out}/${dst}"
    DEPENDS "${_linux}/${src}" VERBATIM)
  list(APPEND _gz "${_out}/${dst}")
endforeach()
add_custom_target(velune_install_files ALL DEPENDS ${_gz})

install(TARGETS velune RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${_linux}/${VELUNE_APP_ID}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${_out}/${VELUNE_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES "${PROJECT_SOURCE_DIR}/host/resources/icon-${size}.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
          RENAME "${VELUNE_APP_ID}.png")
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/host/resources/velune-icon.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps"
        RENAME "${VELUNE_APP_ID}.svg")
install(FILES "${_out}/velune.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${_linux}/copyright" "${_out}/changelog.gz"
        DESTINATION "${CMAKE_INSTALL_DOCDIR}")
