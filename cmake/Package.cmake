# The Debian package: built by CPack from the install rules, with its
# dependencies read from the shared libraries the program actually links.
set(CPACK_PACKAGE_NAME "velune")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Morvane Magazine")
set(CPACK_PACKAGE_CONTACT "${VELUNE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "private dream diary for the desktop")
set(CPACK_PACKAGE_DESCRIPTION
    "Velune is a dream diary for the moment you wake up, with a Spanish\n\
interface. Write the dream while it is still close, mark its symbols,\n\
people and elements, and read your nights back as cards, by search and\n\
filters, on a calendar and through the beacons that keep returning.\n\
Around the diary: a dictionary of dream symbols, teachings and book\n\
chapters, a night-intention ritual, binaural audio, automatic backups,\n\
export and restore. Everything stays on this computer.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${VELUNE_MAKER_URL}")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# The audio player streams through GStreamer; the backups go to the Documents
# folder that xdg-user-dirs names in the person's language; a few signs of
# the page are emoji.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-good, xdg-user-dirs, fonts-noto-color-emoji")
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")

include(CPack)
