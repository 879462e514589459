cmake_minimum_required(VERSION 3.22)
# Makes the Debian package from the build into a folder of its own and checks
# it as far as a test can without root: its name, that every file lies under
# /usr, the files a desktop needs and Debian asks for, Maintainer, Depends
# worked out from the linked libraries, the desktop entry and the AppStream
# metainfo as their own validators see them. Run with -DBUILD_DIR= -DWORK_DIR=
# -DVERSION=. The package stays in WORK_DIR for lintian (package_lintian).

function(fail)
    message(FATAL_ERROR ${ARGN})
endfunction()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
                    ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        fail("${ARGN} failed (${result}):\n${output}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

foreach(tool dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli)
    find_program(found_${tool} ${tool})
    if(NOT found_${tool})
        fail("${tool} is missing: ./test.sh installs it (dpkg-dev, desktop-file-utils, appstream)")
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
run(${CMAKE_CPACK_COMMAND} --config "${BUILD_DIR}/CPackConfig.cmake" -B "${WORK_DIR}")

run(dpkg --print-architecture)
string(STRIP "${output}" arch)
set(deb "${WORK_DIR}/quorvane_${VERSION}_${arch}.deb")
if(NOT EXISTS "${deb}")
    file(GLOB made "${WORK_DIR}/*.deb")
    fail("no ${deb}; made: ${made}")
endif()

# The listing: every entry under /usr, and what a desktop expects there.
run(dpkg-deb --contents "${deb}")
string(REPLACE "\n" ";" lines "${output}")
set(paths)
foreach(line ${lines})
    if(line MATCHES " \\./([^ ]*)( -> (.*))?$")
        list(APPEND paths "/${CMAKE_MATCH_1}")
        if(CMAKE_MATCH_3)
            set(link_${CMAKE_MATCH_1} "${CMAKE_MATCH_3}")
        endif()
    endif()
endforeach()
foreach(path ${paths})
    if(NOT path MATCHES "^/usr/")
        fail("the package puts ${path} outside /usr")
    endif()
endforeach()
set(expected
    /usr/lib/quorvane/quorvane
    /usr/share/quorvane/set_url.txt
    /usr/share/quorvane/set_headers.txt
    /usr/share/quorvane/set_body.txt
    /usr/share/doc/quorvane/copyright
    /usr/share/doc/quorvane/changelog.gz
    /usr/bin/quorvane
    /usr/bin/quorvane-echo
    /usr/share/applications/quorvane.desktop
    /usr/share/metainfo/org.quorvane.quorvane.metainfo.xml
    /usr/share/man/man1/quorvane.1.gz
    /usr/share/man/man1/quorvane-echo.1.gz
    /usr/share/icons/hicolor/scalable/apps/quorvane.svg)
foreach(size 16 32 48 64 128 256)
    list(APPEND expected /usr/share/icons/hicolor/${size}x${size}/apps/quorvane.png)
endforeach()
foreach(path ${expected})
    if(NOT path IN_LIST paths)
        fail("the package lacks ${path}; it holds:\n${output}")
    endif()
endforeach()
# Under /usr/lib only the program: no library of ours loaded at run time, and
# nothing that is the same for every architecture.
foreach(path ${paths})
    if(path MATCHES "^/usr/lib/." AND NOT path MATCHES "^/usr/lib/quorvane/(quorvane)?$")
        fail("the package puts ${path} under /usr/lib beside the program")
    endif()
endforeach()
if(NOT link_usr/bin/quorvane STREQUAL "../lib/quorvane/quorvane")
    fail("/usr/bin/quorvane is no link to ../lib/quorvane/quorvane")
endif()

# Depends: the Qt libraries the program links, found by dpkg-shlibdeps, and
# the window-system plugins no library links.
run(dpkg-deb --field "${deb}" Package Version Architecture Maintainer Depends)
foreach(field "Package: quorvane" "Version: ${VERSION}" "Architecture: ${arch}")
    string(FIND "${output}" "${field}\n" at)
    if(at LESS 0)
        fail("no field ${field}:\n${output}")
    endif()
endforeach()
# Debian asks for a name and a mail address.
if(NOT output MATCHES "\nMaintainer: [^<>\n]+ <[^<>@ \n]+@[^<>@ \n]+>\n")
    fail("the Maintainer field has no name and address:\n${output}")
endif()
foreach(dependency libqt6widgets6 libqt6network6 libqt6core6 libc6 qt6-qpa-plugins)
    if(NOT output MATCHES "Depends:.*[ ,]${dependency}[ ,(\n]")
        fail("Depends lacks ${dependency}:\n${output}")
    endif()
endforeach()

# The installed files as the desktop's own tools read them.
set(root "${WORK_DIR}/root")
run(dpkg-deb --extract "${deb}" "${root}")
# The program links Qt Network for its cookies and has no run path: what it
# loads comes from where the system keeps its libraries.
run(readelf -d "${root}/usr/lib/quorvane/quorvane")
if(NOT output MATCHES "\\(NEEDED\\)[^\n]*\\[libQt6Network\\.so\\.6\\]")
    fail("the packaged program does not link Qt Network:\n${output}")
endif()
if(output MATCHES "\\((RUNPATH|RPATH)\\)")
    fail("the packaged program has a run path:\n${output}")
endif()
# The changelog is Debian's, for this version.
run(gzip -dc "${root}/usr/share/doc/quorvane/changelog.gz")
if(NOT output MATCHES "^quorvane \\(${VERSION}\\) ")
    fail("the changelog does not begin with this version:\n${output}")
endif()
set(entry "${root}/usr/share/applications/quorvane.desktop")
# Hints (two main categories) are no failure; errors and warnings are.
run(desktop-file-validate "${entry}")
file(STRINGS "${entry}" lines)
if(NOT "Exec=/usr/bin/quorvane" IN_LIST lines)
    fail("the desktop entry does not start /usr/bin/quorvane:\n${lines}")
endif()
run(appstreamcli validate --no-net
    "${root}/usr/share/metainfo/org.quorvane.quorvane.metainfo.xml")

# quorvane-run: a program of its own in /usr/bin, with its manual page.
foreach(path /usr/bin/quorvane-run /usr/share/man/man1/quorvane-run.1.gz)
    if(NOT path IN_LIST paths)
        fail("the package lacks ${path}")
    endif()
endforeach()
