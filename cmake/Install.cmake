# Installing Quorvane, under any prefix. Every file belongs to one of two
# components, which are also the two Debian packages (cmake/Package.cmake):
#
# run (package quorvane-run): the post run from a terminal or CI
#   bin/quorvane-run
#   share/man/man1/quorvane-run.1.gz
#   share/doc/quorvane-run/copyright, changelog.gz
#
# desktop (package quorvane): the window and what comes with it
#   lib/quorvane/quorvane          the program
#   bin/quorvane                   a link to ../lib/quorvane/quorvane
#   bin/quorvane-echo              the echo server the sample URL points at
#   share/quorvane/set_*.txt       the sample setting files; the program copies
#                                  each into the folder that serves its setting
#                                  files where that lacks one (app/SettingFolder)
#   share/applications/quorvane.desktop   its Exec the launcher's absolute path
#   share/icons/hicolor/*/apps/quorvane.{svg,png}
#   share/metainfo/org.quorvane.quorvane.metainfo.xml
#   share/man/man1/quorvane.1.gz, quorvane-echo.1.gz
#   share/doc/quorvane/copyright, changelog.gz
#
# cmake --install without --component installs both. The program takes its
# folder from its own file, which the system resolves through the link, so
# started as bin/quorvane it still finds lib/quorvane, and ../../share/quorvane
# from there. Every program links every library it loads (Qt's, found where
# the system keeps them) and has no run path.

set(QUORVANE_MAINTAINER "Quorvane developers <quorvane@example.org>" CACHE STRING
    "Name and mail address of who answers for the package (Debian's Maintainer field)")
if(NOT QUORVANE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
    message(FATAL_ERROR "QUORVANE_MAINTAINER must read \"Name <address>\", not \"${QUORVANE_MAINTAINER}\"")
endif()

# The packages' version (cmake/Package.cmake), the changelog's first line: the
# program's own, which it shows, and after it the packages' release of that
# program, raised whenever the packages change and the program's does not.
set(QUORVANE_PACKAGE_VERSION ${PROJECT_VERSION}.1)

set(QUORVANE_DESKTOP_DIR ${PROJECT_SOURCE_DIR}/desktop)
set(QUORVANE_ICON_SIZES 16 32 48 64 128 256)

# The window icon, built into the program.
set_property(TARGET quorvane PROPERTY AUTORCC ON)
target_sources(quorvane PRIVATE ${QUORVANE_DESKTOP_DIR}/quorvane.qrc)

# Manual pages go compressed, as Debian keeps them; -n leaves the time out,
# so the same page gives the same bytes.
function(quorvane_man_page page component)
    set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND gzip -9n -c ${QUORVANE_DESKTOP_DIR}/${page} > ${output}
        DEPENDS ${QUORVANE_DESKTOP_DIR}/${page}
        VERBATIM)
    set(QUORVANE_MAN_PAGES ${QUORVANE_MAN_PAGES} ${output} PARENT_SCOPE)
    install(FILES ${output} DESTINATION share/man/man1 COMPONENT ${component})
endfunction()

# What Debian asks of every package's documentation folder: the copyright
# file, machine-readable, and the changelog, a Debian changelog compressed
# like the manual pages. Both packages come from one source, so each folder
# holds the same two files.
configure_file(${QUORVANE_DESKTOP_DIR}/copyright.in ${CMAKE_BINARY_DIR}/doc/copyright @ONLY)
configure_file(${QUORVANE_DESKTOP_DIR}/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
    COMMAND gzip -9n -c ${CMAKE_BINARY_DIR}/doc/changelog > ${CMAKE_BINARY_DIR}/doc/changelog.gz
    DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
    VERBATIM)
add_custom_target(quorvane_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION share/doc/quorvane-run COMPONENT run)
install(FILES ${CMAKE_BINARY_DIR}/doc/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION share/doc/quorvane COMPONENT desktop)

# --- run: quorvane-run, a program of its own in bin, on the runner alone.
install(TARGETS quorvane-run RUNTIME DESTINATION bin COMPONENT run)
quorvane_man_page(quorvane-run.1 run)

# --- desktop: the window, the echo server and what a desktop needs.
install(TARGETS quorvane RUNTIME DESTINATION lib/quorvane COMPONENT desktop)
install(TARGETS quorvane-echo RUNTIME DESTINATION bin COMPONENT desktop)

# The same files for every architecture, so under share; see
# InstalledSamplesFromProgram in src/app/SettingFolder.cpp.
install(FILES ${PROJECT_SOURCE_DIR}/samples/set_url.txt ${PROJECT_SOURCE_DIR}/samples/set_headers.txt
              ${PROJECT_SOURCE_DIR}/samples/set_body.txt
        DESTINATION share/quorvane COMPONENT desktop)

# The launcher link goes into the manifest like every installed file, so
# removing what the manifest lists removes it too.
install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/quorvane\")
    message(STATUS \"Installing: \${link} -> ../lib/quorvane/quorvane\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK ../lib/quorvane/quorvane \"\${link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
" COMPONENT desktop)

# The prefix is known only when installing (cmake --install --prefix, or the
# package's /usr), so the entry is written then.
install(CODE "
    set(TEMPLATE \"${QUORVANE_DESKTOP_DIR}/quorvane.desktop.in\")
    set(PROGRAM \"\${CMAKE_INSTALL_PREFIX}/bin/quorvane\")
    set(OUTPUT \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/quorvane.desktop\")
    message(STATUS \"Installing: \${OUTPUT}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/DesktopEntry.cmake\")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${OUTPUT}\")
" COMPONENT desktop)

configure_file(${QUORVANE_DESKTOP_DIR}/org.quorvane.quorvane.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/org.quorvane.quorvane.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/org.quorvane.quorvane.metainfo.xml
        DESTINATION share/metainfo COMPONENT desktop)

quorvane_man_page(quorvane.1 desktop)
quorvane_man_page(quorvane-echo.1 desktop)
add_custom_target(quorvane_manpages ALL DEPENDS ${QUORVANE_MAN_PAGES})

install(FILES ${QUORVANE_DESKTOP_DIR}/icons/quorvane.svg
        DESTINATION share/icons/hicolor/scalable/apps COMPONENT desktop)
foreach(size ${QUORVANE_ICON_SIZES})
    install(FILES ${QUORVANE_DESKTOP_DIR}/icons/${size}x${size}/quorvane.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT desktop)
endforeach()

# Installs into a prefix of its own and checks the result, the installed
# program's start included, and each component alone.
add_test(NAME install_layout
    COMMAND ${CMAKE_COMMAND}
        -DBUILD_DIR=${CMAKE_BINARY_DIR}
        -DWORK_DIR=${CMAKE_BINARY_DIR}/tests/install_layout
        -P ${PROJECT_SOURCE_DIR}/tests/install_layout.cmake)
set_tests_properties(install_layout PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    TIMEOUT 120)

include(${PROJECT_SOURCE_DIR}/cmake/Package.cmake)

# Makes the packages and checks them. They are made from the Release build;
# the sanitizer builds' programs are not for installing.
if(NOT QUORVANE_SANITIZE)
    execute_process(COMMAND dpkg --print-architecture
                    OUTPUT_VARIABLE QUORVANE_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
    add_test(NAME package_contents
        COMMAND ${CMAKE_COMMAND}
            -DBUILD_DIR=${CMAKE_BINARY_DIR}
            -DWORK_DIR=${CMAKE_BINARY_DIR}/tests/package
            -DVERSION=${QUORVANE_PACKAGE_VERSION}
            -P ${PROJECT_SOURCE_DIR}/tests/package_contents.cmake)
    set_tests_properties(package_contents PROPERTIES
        TIMEOUT 300
        FIXTURES_SETUP quorvane_package)
    # Debian's own checker on both packages package_contents made: no error
    # and no warning (README, Installing, names what it still says at lower
    # levels). Only where lintian is installed; ./test.sh installs it.
    find_program(QUORVANE_LINTIAN lintian)
    if(QUORVANE_LINTIAN)
        add_test(NAME package_lintian
            COMMAND ${QUORVANE_LINTIAN} --fail-on error,warning
                ${CMAKE_BINARY_DIR}/tests/package/quorvane-run_${QUORVANE_PACKAGE_VERSION}_${QUORVANE_DEB_ARCH}.deb
                ${CMAKE_BINARY_DIR}/tests/package/quorvane_${QUORVANE_PACKAGE_VERSION}_${QUORVANE_DEB_ARCH}.deb)
        set_tests_properties(package_lintian PROPERTIES
            LABELS lintian
            TIMEOUT 300
            FIXTURES_REQUIRED quorvane_package)
    endif()
endif()
