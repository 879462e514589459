# The Debian packages: cmake --build build --target package makes, from what
# cmake --install puts under /usr, one package for each install component
# (cmake/Install.cmake):
#
#   build/quorvane-run_<version>_<arch>.deb   component run: quorvane-run
#                                             alone, for CI and terminals
#   build/quorvane_<version>_<arch>.deb       component desktop: the window,
#                                             the echo server, the desktop's
#                                             files; depends on quorvane-run
#
# A machine without a desktop installs quorvane-run alone and gets no Qt Gui,
# no Qt Widgets and no window-system plugin. Each package's Depends are
# worked out from the libraries its programs link, by dpkg-shlibdeps (Debian
# package dpkg-dev).
#
# Their version is QUORVANE_PACKAGE_VERSION (cmake/Install.cmake), which is
# also the changelog's.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${QUORVANE_PACKAGE_VERSION})
# Who answers for the packages: their Maintainer field, the changelog's
# signature and the copyright file's contact (cmake/Install.cmake).
set(CPACK_PACKAGE_CONTACT "${QUORVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVANE_MAINTAINER}")
# Both come from one source, whose changelog each doc folder holds.
set(CPACK_DEBIAN_PACKAGE_SOURCE quorvane)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Installed with DESTDIR, so that the install sees /usr as its prefix: the
# desktop entry names /usr/bin/quorvane, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# One package a component. Each component is staged by an install of its
# own, which keeps its list in install_manifest_<component>.txt, so
# build/install_manifest.txt stays the list of the user's own last install.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL run desktop)

# Each description's first line is its synopsis.
set(CPACK_DEBIAN_RUN_PACKAGE_NAME quorvane-run)
set(CPACK_DEBIAN_RUN_DESCRIPTION
    "send one hand-made HTTP POST from a terminal or CI
quorvane-run sends one hand-made HTTP request, kept in three plain text files
(URL, header lines, body), with exactly the bytes written, and writes the
server's raw answer as a log to standard output; the body, the header and the
log can be written to files. Its exit status tells a CI job whether the answer
came. It needs no display and loads no graphical library: Qt Core and Qt
Network alone. The desktop tool built on the same run is in the package
quorvane.")
# Up to 1.4.11.23 quorvane was one package that held quorvane-run, its
# manual page included; from 1.4.11.23.1 on these are quorvane-run's. So that
# an upgrade from that package may overwrite them, quorvane-run replaces the
# quorvane before the split, and breaks it, so that no system keeps that
# quorvane configured beside the quorvane-run that took its files (Debian
# Policy 7.6.1). The version stays that of the split for good. apt upgrades
# both in one go; dpkg -i does when given quorvane first, or with
# --auto-deconfigure (tests/package_contents.cmake tries both).
set(QUORVANE_SPLIT_VERSION 1.4.11.23.1)
set(CPACK_DEBIAN_RUN_PACKAGE_REPLACES "quorvane (<< ${QUORVANE_SPLIT_VERSION})")
set(CPACK_DEBIAN_RUN_PACKAGE_BREAKS "quorvane (<< ${QUORVANE_SPLIT_VERSION})")

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME quorvane)
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
    "send one hand-made HTTP POST and read the server's raw answer
A small desktop tool for people who build web services. One hand-made HTTP
request lives in three plain text files (URL, header lines, body); one press
sends it and shows the server's raw answer in an on-screen log, from where the
body, the header and the log can be written to files. The client speaks plain
HTTP/1.x with exactly the bytes written. An echo server, quorvane-echo, comes
with it, and the same run from a terminal, quorvane-run, with its package.")
# The window's package depends on the runner's of the same version rather
# than holding a copy of quorvane-run; Qt finds the window system through a
# plugin no library links.
set(CPACK_COMPONENT_DESKTOP_DEPENDS run)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "qt6-qpa-plugins")

include(CPack)
