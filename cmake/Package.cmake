# The Debian package: cmake --build build --target package makes
# build/quorvane_<version>_<arch>.deb from what cmake --install puts under
# /usr. Its Depends are worked out from the libraries the program links, by
# dpkg-shlibdeps (Debian package dpkg-dev).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Who answers for the package: its Maintainer field, the changelog's
# signature and the copyright file's contact (cmake/Install.cmake).
set(CPACK_PACKAGE_CONTACT "${QUORVANE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "send one hand-made HTTP POST and read the server's raw answer")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A small desktop tool for people who build web services. One hand-made HTTP
request lives in three plain text files (URL, header lines, body); one press
sends it and shows the server's raw answer in an on-screen log, from where the
body, the header and the log can be written to files. The client speaks plain
HTTP/1.x with exactly the bytes written. An echo server, quorvane-echo, comes
with it.")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Installed with DESTDIR, so that the install sees /usr as its prefix: the
# desktop entry names /usr/bin/quorvane, not the staging folder.
set(CPACK_SET_DESTDIR ON)
# Every install rule is of the default component; naming it makes the
# staging install keep its list in install_manifest_Unspecified.txt, so
# build/install_manifest.txt stays the list of the user's own last install.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt finds the window system through a plugin no library links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
