# `cpack -G DEB` in a build folder makes a Debian package of what `install` puts under /usr: the
# program, its desktop entry, icon and software-centre metadata. The libraries it links come
# from dpkg-shlibdeps; the rest are what it loads at run time without linking them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kov-station)
set(CPACK_PACKAGE_VENDOR "Radio KOV")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop player for Radio KOV")
set(CPACK_PACKAGE_DESCRIPTION
  "Plays Radio KOV's live stream with failover between its mirrors, keeps the last minute to \
step back into, shows the track on air with its cover, and keeps a searchable history of \
every track heard. Lives in the system tray; English and Polish.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Symbols the stack traces in the log need stay in the dynamic table (ENABLE_EXPORTS).
set(CPACK_STRIP_FILES ON)

set(KOV_PACKAGE_MAINTAINER "KOV Station developers <kov-station@radiokov.pl>"
  CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KOV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://radiokov.pl")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Run-time needs no linker sees: the Inter font the theme loads by path, and the Polish texts of
# Qt's own dialogs (the export's file dialog).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-inter, qt6-translations-l10n")

include(CPack)
