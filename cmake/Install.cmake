# Installing Quorvane as a desktop program, under any prefix:
#
#   lib/quorvane/quorvane          the program; its setting files sit beside it
#   lib/quorvane/set_*.txt         the sample setting files, placed only where
#                                  none exist, so a user's edits survive
#                                  reinstalling, and left behind on uninstall
#   bin/quorvane                   a link to ../lib/quorvane/quorvane
#   bin/quorvane-echo              the echo server the sample URL points at
#   share/applications/quorvane.desktop
#   share/icons/hicolor/*/apps/quorvane.{svg,png}
#
# The program takes its folder from its own file, which the system resolves
# through the link, so started as bin/quorvane it still finds lib/quorvane.

set(QUORVANE_DESKTOP_DIR ${PROJECT_SOURCE_DIR}/desktop)
set(QUORVANE_ICON_SIZES 16 32 48 64 128 256)

# The window icon, built into the program.
set_property(TARGET quorvane PROPERTY AUTORCC ON)
target_sources(quorvane PRIVATE ${QUORVANE_DESKTOP_DIR}/quorvane.qrc)

install(TARGETS quorvane RUNTIME DESTINATION lib/quorvane)
install(TARGETS quorvane-echo RUNTIME DESTINATION bin)

install(CODE "
    set(SOURCE_DIR \"${PROJECT_SOURCE_DIR}/samples\")
    set(DEST_DIR \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/quorvane\")
    set(REPORT ON)
    include(\"${PROJECT_SOURCE_DIR}/scripts/copy_samples.cmake\")
")

# The launcher link goes into the manifest like every installed file, so
# removing what the manifest lists removes it too.
install(CODE "
    set(link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/quorvane\")
    message(STATUS \"Installing: \${link} -> ../lib/quorvane/quorvane\")
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(REMOVE \"\${link}\")
    file(CREATE_LINK ../lib/quorvane/quorvane \"\${link}\" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${link}\")
")

install(FILES ${QUORVANE_DESKTOP_DIR}/quorvane.desktop DESTINATION share/applications)
install(FILES ${QUORVANE_DESKTOP_DIR}/icons/quorvane.svg
        DESTINATION share/icons/hicolor/scalable/apps)
foreach(size ${QUORVANE_ICON_SIZES})
    install(FILES ${QUORVANE_DESKTOP_DIR}/icons/${size}x${size}/quorvane.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

# Installs into a prefix of its own and checks the result, the installed
# program's start included.
add_test(NAME install_layout
    COMMAND ${CMAKE_COMMAND}
        -DBUILD_DIR=${CMAKE_BINARY_DIR}
        -DWORK_DIR=${CMAKE_BINARY_DIR}/tests/install_layout
        -P ${PROJECT_SOURCE_DIR}/tests/install_layout.cmake)
set_tests_properties(install_layout PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    TIMEOUT 120)
