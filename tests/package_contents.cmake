cmake_minimum_required(VERSION 3.22)
# Makes the two Debian packages from the build into a folder of its own and
# checks them, as root or not, without touching the machine's own packages:
#
#   quorvane-run  the terminal and CI program alone; Depends only on what it
#                 loads (Qt Core, Qt Network, the C++ runtime), nothing of
#                 the window, no widget library, no window-system plugin
#   quorvane      the window, the echo server and the desktop's files;
#                 depends on quorvane-run of the same version instead of
#                 holding a copy of it
#
# For both: the file names, exactly the files each holds, all under /usr with
# Debian's modes, Maintainer and Source, Depends worked out from the linked
# libraries, a copyright file and this version's changelog in each doc
# folder; the desktop entry and the AppStream metainfo as their own
# validators see them. And the upgrade from 1.4.11.23, when quorvane was one
# package holding quorvane-run too, into a dpkg root of its own. Run with
# -DBUILD_DIR= -DWORK_DIR= -DVERSION=. The packages stay in WORK_DIR for
# lintian (package_lintian).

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
set(packages quorvane-run quorvane)
set(wanted)
foreach(package ${packages})
    set(deb_${package} "${WORK_DIR}/${package}_${VERSION}_${arch}.deb")
    list(APPEND wanted "${package}_${VERSION}_${arch}.deb")
endforeach()
file(GLOB made RELATIVE "${WORK_DIR}" "${WORK_DIR}/*.deb")
list(SORT made)
list(SORT wanted)
if(NOT made STREQUAL wanted)
    fail("the package target made ${made}, not ${wanted}")
endif()

# Exactly the files (folders aside) each package holds.
set(files_quorvane-run
    /usr/bin/quorvane-run
    /usr/share/man/man1/quorvane-run.1.gz
    /usr/share/doc/quorvane-run/copyright
    /usr/share/doc/quorvane-run/changelog.gz)
set(files_quorvane
    /usr/lib/quorvane/quorvane
    /usr/bin/quorvane
    /usr/bin/quorvane-echo
    /usr/share/quorvane/set_url.txt
    /usr/share/quorvane/set_headers.txt
    /usr/share/quorvane/set_body.txt
    /usr/share/applications/quorvane.desktop
    /usr/share/metainfo/org.quorvane.quorvane.metainfo.xml
    /usr/share/man/man1/quorvane.1.gz
    /usr/share/man/man1/quorvane-echo.1.gz
    /usr/share/doc/quorvane/copyright
    /usr/share/doc/quorvane/changelog.gz
    /usr/share/icons/hicolor/scalable/apps/quorvane.svg)
foreach(size 16 32 48 64 128 256)
    list(APPEND files_quorvane /usr/share/icons/hicolor/${size}x${size}/apps/quorvane.png)
endforeach()
# Programs are executable, every other file is read by all and written by
# root alone, as Debian has them.
set(programs /usr/bin/quorvane-run /usr/lib/quorvane/quorvane /usr/bin/quorvane-echo)

foreach(package ${packages})
    set(deb "${deb_${package}}")
    run(dpkg-deb --contents "${deb}")
    string(REPLACE "\n" ";" lines "${output}")
    set(held)
    foreach(line ${lines})
        if(NOT line MATCHES "^([^ ]+) ([^ ]+) .* \\./([^ ]*)( -> (.*))?$")
            continue()
        endif()
        set(mode "${CMAKE_MATCH_1}")
        set(owner "${CMAKE_MATCH_2}")
        set(path "/${CMAKE_MATCH_3}")
        set(target "${CMAKE_MATCH_5}")
        if(NOT path MATCHES "^/usr/")
            fail("${package} puts ${path} outside /usr")
        endif()
        if(NOT owner STREQUAL "root/root")
            fail("${package} gives ${path} to ${owner}, not root/root")
        endif()
        if(mode MATCHES "^d")
            set(allowed "drwxr-xr-x")
        elseif(mode MATCHES "^l")
            set(allowed "lrwxrwxrwx")
            set(link_${path} "${target}")
        elseif(path IN_LIST programs)
            set(allowed "-rwxr-xr-x")
        else()
            set(allowed "-rw-r--r--")
        endif()
        if(NOT mode STREQUAL allowed)
            fail("${package} holds ${path} as ${mode}, not ${allowed}")
        endif()
        if(NOT mode MATCHES "^d")
            list(APPEND held "${path}")
        endif()
    endforeach()
    # A file in both would keep the two from being installed together.
    foreach(other ${packages})
        if(NOT other STREQUAL package)
            foreach(path ${held})
                if(path IN_LIST files_${other})
                    fail("${package} holds ${path}, which belongs to ${other}")
                endif()
            endforeach()
        endif()
    endforeach()
    set(expected ${files_${package}})
    list(SORT held)
    list(SORT expected)
    if(NOT held STREQUAL expected)
        list(JOIN held "\n  " held)
        list(JOIN expected "\n  " expected)
        fail("${package} holds\n  ${held}\nnot\n  ${expected}")
    endif()
endforeach()
if(NOT link_/usr/bin/quorvane STREQUAL "../lib/quorvane/quorvane")
    fail("/usr/bin/quorvane is no link to ../lib/quorvane/quorvane")
endif()

# The control fields. Depends are split into package names, the version
# each asks for kept apart.
foreach(package ${packages})
    run(dpkg-deb --field "${deb_${package}}" Package Version Architecture Source Maintainer)
    foreach(field "Package: ${package}" "Version: ${VERSION}" "Architecture: ${arch}"
                  "Source: quorvane")
        string(FIND "${output}" "${field}\n" at)
        if(at LESS 0)
            fail("${package} has no field ${field}:\n${output}")
        endif()
    endforeach()
    # Debian asks for a name and a mail address.
    if(NOT output MATCHES "\nMaintainer: [^<>\n]+ <[^<>@ \n]+@[^<>@ \n]+>\n")
        fail("the Maintainer field of ${package} has no name and address:\n${output}")
    endif()
    run(dpkg-deb --field "${deb_${package}}" Depends)
    string(STRIP "${output}" depends_${package})
    string(REGEX REPLACE "[ ]*[,|][ ]*" ";" entries "${depends_${package}}")
    set(names_${package})
    foreach(entry ${entries})
        if(NOT entry MATCHES "^([a-z0-9.+-]+)( \\((.*)\\))?$")
            fail("${package} depends on something unreadable, \"${entry}\": ${depends_${package}}")
        endif()
        list(APPEND names_${package} "${CMAKE_MATCH_1}")
        set(version_${package}_${CMAKE_MATCH_1} "${CMAKE_MATCH_3}")
    endforeach()
endforeach()

# quorvane-run depends on what it loads and nothing else: a CI machine
# without a desktop gets no widget library and no window-system plugin.
foreach(name libqt6widgets6 libqt6gui6 qt6-qpa-plugins quorvane)
    if(name IN_LIST names_quorvane-run)
        fail("quorvane-run depends on ${name}: ${depends_quorvane-run}")
    endif()
endforeach()
foreach(name ${names_quorvane-run})
    if(NOT name MATCHES "^(libc6|libgcc-s1|libstdc\\+\\+6|libqt6core6(t64)?|libqt6network6(t64)?)$")
        fail("quorvane-run depends on ${name}, which it does not load: ${depends_quorvane-run}")
    endif()
endforeach()
foreach(pattern "^libqt6core6" "^libqt6network6" "^libc6$" "^libstdc\\+\\+6$")
    set(found OFF)
    foreach(name ${names_quorvane-run})
        if(name MATCHES "${pattern}")
            set(found ON)
        endif()
    endforeach()
    if(NOT found)
        fail("quorvane-run's Depends lack ${pattern}: ${depends_quorvane-run}")
    endif()
endforeach()

# quorvane: the Qt libraries the window links, found by dpkg-shlibdeps, the
# window-system plugins no library links, and the runner's package of this
# very version, never an older or newer one.
foreach(name libqt6widgets6 libqt6gui6 libqt6network6 libqt6core6 libc6 qt6-qpa-plugins
             quorvane-run)
    if(NOT name IN_LIST names_quorvane)
        fail("quorvane's Depends lack ${name}: ${depends_quorvane}")
    endif()
endforeach()
if(NOT version_quorvane_quorvane-run STREQUAL "= ${VERSION}")
    fail("quorvane depends on quorvane-run (${version_quorvane_quorvane-run}), not (= ${VERSION})")
endif()

# The installed files as the system and the desktop's own tools read them.
foreach(package ${packages})
    set(root_${package} "${WORK_DIR}/root-${package}")
    run(dpkg-deb --extract "${deb_${package}}" "${root_${package}}")
    # The changelog is Debian's, of the source both come from, for this
    # version; the copyright file is machine-readable.
    run(gzip -dc "${root_${package}}/usr/share/doc/${package}/changelog.gz")
    if(NOT output MATCHES "^quorvane \\(${VERSION}\\) ")
        fail("${package}'s changelog does not begin with this version:\n${output}")
    endif()
    file(READ "${root_${package}}/usr/share/doc/${package}/copyright" copyright)
    if(NOT copyright MATCHES "^Format: https://www\\.debian\\.org/doc/packaging-manuals/copyright-format/1\\.0/\n")
        fail("${package}'s copyright file is not machine-readable:\n${copyright}")
    endif()
endforeach()

# What each program loads: no run path, so only from where the system keeps
# its libraries; the window links Qt Network for its cookies, and so does
# quorvane-run, which loads no graphical library at all.
foreach(program quorvane-run:/usr/bin/quorvane-run quorvane:/usr/lib/quorvane/quorvane
                quorvane:/usr/bin/quorvane-echo)
    string(REPLACE ":" ";" program "${program}")
    list(GET program 0 package)
    list(GET program 1 path)
    run(readelf -d "${root_${package}}${path}")
    if(output MATCHES "\\((RUNPATH|RPATH)\\)")
        fail("the packaged ${path} has a run path:\n${output}")
    endif()
    set(dynamic_${path} "${output}")
endforeach()
foreach(path /usr/bin/quorvane-run /usr/lib/quorvane/quorvane)
    if(NOT dynamic_${path} MATCHES "\\(NEEDED\\)[^\n]*\\[libQt6Network\\.so\\.6\\]")
        fail("the packaged ${path} does not link Qt Network:\n${dynamic_${path}}")
    endif()
endforeach()
if(dynamic_/usr/bin/quorvane-run MATCHES "\\(NEEDED\\)[^\n]*\\[(libQt6(Gui|Widgets|OpenGL|DBus)|libX|libxcb|libGL|libEGL)[^]]*\\]")
    fail("the packaged quorvane-run loads ${CMAKE_MATCH_1}:\n${dynamic_/usr/bin/quorvane-run}")
endif()

set(entry "${root_quorvane}/usr/share/applications/quorvane.desktop")
# Hints (two main categories) are no failure; errors and warnings are.
run(desktop-file-validate "${entry}")
file(STRINGS "${entry}" lines)
if(NOT "Exec=/usr/bin/quorvane" IN_LIST lines)
    fail("the desktop entry does not start /usr/bin/quorvane:\n${lines}")
endif()
run(appstreamcli validate --no-net
    "${root_quorvane}/usr/share/metainfo/org.quorvane.quorvane.metainfo.xml")

# The upgrade from 1.4.11.23, the last release that was one package quorvane,
# which held /usr/bin/quorvane-run and its manual page too. quorvane-run
# takes both over: it replaces and breaks that quorvane, and no later one.
set(single_version 1.4.11.23)
foreach(field Replaces Breaks)
    run(dpkg-deb --field "${deb_quorvane-run}" ${field})
    string(STRIP "${output}" relation)
    if(NOT relation MATCHES "^quorvane \\(<< ([^ )]+)\\)$")
        fail("quorvane-run's ${field} is \"${relation}\", not quorvane (<< the split's version)")
    endif()
    set(split "${CMAKE_MATCH_1}")
    execute_process(COMMAND dpkg --compare-versions "${single_version}" lt "${split}"
                    RESULT_VARIABLE after_single)
    execute_process(COMMAND dpkg --compare-versions "${split}" le "${VERSION}"
                    RESULT_VARIABLE up_to_now)
    if(NOT after_single EQUAL 0 OR NOT up_to_now EQUAL 0)
        fail("quorvane-run's ${field} (${relation}) leaves out quorvane ${single_version} or takes in ${VERSION}")
    endif()
endforeach()

# The one package stood in for: the files of both packages now, quorvane-run's
# doc folder aside, under version 1.4.11.23; its quorvane-run is a script of
# its own, so that the upgrade can be seen to put the new one in its place.
set(upgrade "${WORK_DIR}/upgrade")
set(single "${upgrade}/single")
file(MAKE_DIRECTORY "${single}")
foreach(package ${packages})
    run(dpkg-deb --extract "${deb_${package}}" "${single}")
endforeach()
file(REMOVE_RECURSE "${single}/usr/share/doc/quorvane-run")
file(WRITE "${single}/usr/bin/quorvane-run" "#!/bin/sh\necho quorvane-run ${single_version}\n")
file(CHMOD "${single}/usr/bin/quorvane-run" FILE_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(WRITE "${single}/DEBIAN/control" "Package: quorvane
Version: ${single_version}
Architecture: ${arch}
Maintainer: Quorvane developers <quorvane@example.org>
Description: send one hand-made HTTP POST and read the server's raw answer
 The one package before quorvane-run had a package of its own.
")
file(CHMOD "${single}/DEBIAN" DIRECTORY_PERMISSIONS
     OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
run(dpkg-deb --root-owner-group --build "${single}" "${upgrade}/single.deb")

# Each upgrade goes into a root of its own with a dpkg database of its own,
# so that the machine's own is neither read nor changed, whether root runs
# the test or not. dpkg runs no maintainer script (the packages have none)
# and writes no log; it wants ldconfig and start-stop-daemon on the PATH,
# which a user's PATH may lack. The libraries the packages depend on come
# from outside that database: each is entered into it as installed, at the
# version asked for, with no files, so that dpkg still checks every
# relation between quorvane and quorvane-run, and no dependency is forced.
# The highest version either package asks for of each.
set(stand_ins)
foreach(package ${packages})
    foreach(name ${names_${package}})
        if(name IN_LIST packages)
            continue()
        endif()
        set(asked "${version_${package}_${name}}")
        if(asked MATCHES "^(>=|=) (.+)$")
            set(asked "${CMAKE_MATCH_2}")
        elseif(asked STREQUAL "")
            set(asked 0)
        else()
            fail("no stand-in for ${name} (${asked}), which ${package} depends on")
        endif()
        if(NOT name IN_LIST stand_ins)
            list(APPEND stand_ins "${name}")
            set(stand_in_${name} "${asked}")
        else()
            execute_process(COMMAND dpkg --compare-versions "${asked}" gt "${stand_in_${name}}"
                            RESULT_VARIABLE lower)
            if(lower EQUAL 0)
                set(stand_in_${name} "${asked}")
            endif()
        endif()
    endforeach()
endforeach()
set(status)
foreach(name ${stand_ins})
    string(APPEND status "Package: ${name}
Status: install ok installed
Version: ${stand_in_${name}}
Architecture: ${arch}
Maintainer: Quorvane developers <quorvane@example.org>
Description: stands in for the library the machine has

")
endforeach()

# Installs the one package into a new root, then upgrades it with dpkg
# OPTIONS... -i DEBS...: dpkg succeeds, both packages are installed at this
# version with all their files as they came, and quorvane-run's files are
# the new ones and quorvane-run's own.
function(upgrade name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "OPTIONS;DEBS")
    set(root "${upgrade}/${name}")
    set(admin "${root}/var/lib/dpkg")
    file(MAKE_DIRECTORY "${admin}/info" "${admin}/updates")
    file(WRITE "${admin}/status" "${status}")
    foreach(stand_in ${stand_ins})
        file(TOUCH "${admin}/info/${stand_in}.list")
    endforeach()
    set(dpkg ${CMAKE_COMMAND} -E env "PATH=/usr/sbin:/sbin:$ENV{PATH}"
        dpkg "--root=${root}" --force-not-root --force-script-chrootless --log=/dev/null)
    run(${dpkg} -i "${upgrade}/single.deb")
    execute_process(COMMAND ${dpkg} ${arg_OPTIONS} -i ${arg_DEBS}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        fail("the upgrade from quorvane ${single_version}, ${name}, failed (${result}):\n${output}")
    endif()
    run(dpkg-query "--admindir=${admin}" --show "--showformat=\${Package} \${Version} \${Status}\n"
        ${packages})
    foreach(package ${packages})
        string(FIND "${output}" "${package} ${VERSION} install ok installed\n" at)
        if(at LESS 0)
            fail("after the upgrade, ${name}, ${package} is not installed at ${VERSION}:\n${output}")
        endif()
    endforeach()
    run(${dpkg} --verify ${packages})
    if(NOT output STREQUAL "")
        fail("after the upgrade, ${name}, files differ from the packages':\n${output}")
    endif()
    foreach(path ${files_quorvane-run})
        run(dpkg-query "--admindir=${admin}" --search "${path}")
        if(NOT output STREQUAL "quorvane-run: ${path}\n")
            fail("after the upgrade, ${name}, ${path} belongs to ${output}")
        endif()
        execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
                            "${root_quorvane-run}${path}" "${root}${path}"
                        RESULT_VARIABLE differs)
        if(NOT differs EQUAL 0)
            fail("after the upgrade, ${name}, ${path} is missing or not quorvane-run's")
        endif()
    endforeach()
endfunction()

# The window's package first: dpkg takes the old quorvane-run away with the
# old quorvane, and quorvane-run brings it back.
upgrade(window-first DEBS "${deb_quorvane}" "${deb_quorvane-run}")
# The runner's first, as "dpkg -i quorvane-run_*.deb quorvane_*.deb" has it:
# quorvane-run's Breaks stop dpkg there unless it may take the old quorvane
# out of service until the new one is unpacked (--auto-deconfigure, which apt
# always gives it).
upgrade(runner-first OPTIONS --auto-deconfigure DEBS "${deb_quorvane-run}" "${deb_quorvane}")
