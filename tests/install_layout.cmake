cmake_minimum_required(VERSION 3.22)
# Installs the build into a prefix of its own and checks what a desktop
# expects there, then starts the installed program through its launcher.
# Then installs each of the two components (the packages quorvane-run and
# quorvane) alone into a prefix of its own: the run component holds
# quorvane-run and nothing of the window. Run with -DBUILD_DIR= -DWORK_DIR=.
set(prefix "${WORK_DIR}/prefix")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${prefix}/lib/quorvane" "${WORK_DIR}/cwd")

function(fail)
    message(FATAL_ERROR ${ARGN})
endfunction()

# Installs the build (or one component of it, when given) into a prefix and
# sets trial_manifest to the list the install wrote. The install records what
# it wrote in the build's manifest (install_manifest.txt, or
# install_manifest_<component>.txt), the list a user removes to uninstall;
# this trial install must not replace the user's list.
function(install_into prefix)
    set(command ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
    set(manifest "${BUILD_DIR}/install_manifest.txt")
    if(ARGC GREATER 1)
        list(APPEND command --component ${ARGV1})
        set(manifest "${BUILD_DIR}/install_manifest_${ARGV1}.txt")
    endif()
    if(EXISTS "${manifest}")
        file(READ "${manifest}" users_manifest)
    endif()
    execute_process(COMMAND ${command}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(trial_manifest "")
    if(EXISTS "${manifest}")
        file(READ "${manifest}" trial_manifest)
    endif()
    if(DEFINED users_manifest)
        file(WRITE "${manifest}" "${users_manifest}")
    else()
        file(REMOVE "${manifest}")
    endif()
    if(NOT result EQUAL 0)
        fail("install ${ARGN} failed (${result}):\n${output}")
    endif()
    set(trial_manifest "${trial_manifest}" PARENT_SCOPE)
endfunction()

# Sets files to every file and link under a prefix, folders aside, sorted.
function(list_installed prefix)
    file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${prefix}" "${prefix}/*")
    list(SORT found)
    set(files ${found} PARENT_SCOPE)
endfunction()

function(expect_files prefix what)
    list_installed("${prefix}")
    set(expected ${ARGN})
    list(SORT expected)
    if(NOT files STREQUAL expected)
        list(JOIN files "\n  " files)
        list(JOIN expected "\n  " expected)
        fail("${what} installed\n  ${files}\nnot\n  ${expected}")
    endif()
endfunction()

# What each component installs: quorvane-run's package and the window's.
set(run_files
    bin/quorvane-run
    share/man/man1/quorvane-run.1.gz
    share/doc/quorvane-run/copyright
    share/doc/quorvane-run/changelog.gz)
set(desktop_files
    lib/quorvane/quorvane
    share/quorvane/set_url.txt
    share/quorvane/set_headers.txt
    share/quorvane/set_body.txt
    bin/quorvane
    bin/quorvane-echo
    share/applications/quorvane.desktop
    share/metainfo/org.quorvane.quorvane.metainfo.xml
    share/man/man1/quorvane.1.gz
    share/man/man1/quorvane-echo.1.gz
    share/icons/hicolor/scalable/apps/quorvane.svg
    share/doc/quorvane/copyright
    share/doc/quorvane/changelog.gz)
foreach(size 16 32 48 64 128 256)
    list(APPEND desktop_files share/icons/hicolor/${size}x${size}/apps/quorvane.png)
endforeach()

# Each component alone, the run one started with no display: what a CI
# machine gets from the package quorvane-run.
foreach(component run desktop)
    install_into("${WORK_DIR}/${component}" ${component})
    expect_files("${WORK_DIR}/${component}" "the component ${component}" ${${component}_files})
endforeach()

# A setting file the user already edited in the program's folder.
file(WRITE "${prefix}/lib/quorvane/set_url.txt" "http://edited.by.user/\n")

# Everything: what cmake --install does without --component.
install_into("${prefix}")
expect_files("${prefix}" "cmake --install" ${run_files} ${desktop_files} lib/quorvane/set_url.txt)

# The launcher is a link, so the program's folder stays lib/quorvane.
if(NOT IS_SYMLINK "${prefix}/bin/quorvane")
    fail("bin/quorvane is no link")
endif()
# The program's folder holds the program and nothing the install put beside
# it: no library of ours to load at run time, no samples (those are under
# share, the same for every architecture).
file(GLOB beside RELATIVE "${prefix}/lib/quorvane" "${prefix}/lib/quorvane/*")
list(SORT beside)
if(NOT beside STREQUAL "quorvane;set_url.txt")
    fail("lib/quorvane holds more than the program and the user's file: ${beside}")
endif()
# The programs load the libraries they link from where the system keeps
# them, never through a path into the build folder. Cookies need Qt
# Network: the program links it, so a program without it does not start
# rather than run without cookies.
foreach(binary lib/quorvane/quorvane bin/quorvane-echo)
    file(READ_ELF "${prefix}/${binary}" RUNPATH runpath RPATH rpath)
    if(runpath OR rpath)
        fail("${binary} keeps the run path ${runpath}${rpath}")
    endif()
endforeach()
execute_process(COMMAND readelf -d "${prefix}/lib/quorvane/quorvane"
                RESULT_VARIABLE result OUTPUT_VARIABLE dynamic ERROR_VARIABLE dynamic)
if(NOT result EQUAL 0 OR NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libQt6Network\\.so\\.6\\]")
    fail("the installed program does not link Qt Network (${result}):\n${dynamic}")
endif()

file(READ_SYMLINK "${prefix}/bin/quorvane" target)
if(NOT target STREQUAL "../lib/quorvane/quorvane")
    fail("bin/quorvane points at ${target}")
endif()

# Uninstalling removes what the manifest lists: the launcher must be there,
# the user's setting files must not.
foreach(path bin/quorvane lib/quorvane/quorvane share/applications/quorvane.desktop)
    string(FIND "${trial_manifest}" "${prefix}/${path}" at)
    if(at LESS 0)
        fail("the install manifest leaves out ${path}")
    endif()
endforeach()
string(FIND "${trial_manifest}" "lib/quorvane/set_" at)
if(NOT at LESS 0)
    fail("uninstalling would remove the user's setting files")
endif()

file(READ "${prefix}/lib/quorvane/set_url.txt" url)
if(NOT url STREQUAL "http://edited.by.user/\n")
    fail("the user's set_url.txt was overwritten")
endif()

file(STRINGS "${prefix}/share/applications/quorvane.desktop" entry)
# Exec names the installed launcher by its absolute path: a desktop session's
# PATH need not hold the prefix's bin.
foreach(line "[Desktop Entry]" "Type=Application" "Name=Quorvane" "Exec=${prefix}/bin/quorvane"
             "Icon=quorvane" "Categories=Development;Network;")
    list(FIND entry "${line}" at)
    if(at LESS 0)
        fail("quorvane.desktop has no line ${line}")
    endif()
endforeach()
find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
    execute_process(COMMAND ${VALIDATE} "${prefix}/share/applications/quorvane.desktop"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        fail("desktop-file-validate: ${output}")
    endif()
else()
    message(STATUS "desktop-file-validate not found; the entry was checked by its lines only")
endif()

# Started through the launcher from another folder, the program runs until
# it is told to stop; one that dies at start ends before the time-out with
# its own exit status instead of timeout's 124.
execute_process(COMMAND timeout -s TERM 2 "${prefix}/bin/quorvane"
                WORKING_DIRECTORY "${WORK_DIR}/cwd"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 124)
    fail("the installed program did not keep running (${result}):\n${output}")
endif()

# Under a prefix the user may write in, the program's folder serves the
# setting files: the program gave it the samples it lacked, from
# share/quorvane, and left the user's own file alone.
foreach(name set_headers.txt set_body.txt)
    file(READ "${prefix}/share/quorvane/${name}" sample)
    if(NOT EXISTS "${prefix}/lib/quorvane/${name}")
        fail("the installed program did not place the sample ${name} in lib/quorvane")
    endif()
    file(READ "${prefix}/lib/quorvane/${name}" placed)
    if(NOT placed STREQUAL sample)
        fail("lib/quorvane/${name} is not the installed sample")
    endif()
endforeach()
file(READ "${prefix}/lib/quorvane/set_url.txt" url)
if(NOT url STREQUAL "http://edited.by.user/\n")
    fail("the program replaced the user's set_url.txt")
endif()

# quorvane-run: a program of its own in bin, listed for uninstalling like
# the rest.
string(FIND "${trial_manifest}" "${prefix}/bin/quorvane-run" at)
if(at LESS 0)
    fail("the install manifest leaves out bin/quorvane-run")
endif()
# Installed without the window, it loads no graphical library, has no run
# path, and started with no display it runs a post: port 1 on the loopback
# refuses, so the run makes its client, fails and exits 1.
set(runner "${WORK_DIR}/run/bin/quorvane-run")
file(READ_ELF "${runner}" RUNPATH runpath RPATH rpath)
if(runpath OR rpath)
    fail("bin/quorvane-run keeps the run path ${runpath}${rpath}")
endif()
execute_process(COMMAND readelf -d "${runner}"
                RESULT_VARIABLE result OUTPUT_VARIABLE dynamic ERROR_VARIABLE dynamic)
if(NOT result EQUAL 0 OR dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libQt6(Gui|Widgets)")
    fail("the installed quorvane-run loads a graphical library (${result}):\n${dynamic}")
endif()
file(WRITE "${WORK_DIR}/cwd/set_url.txt" "http://127.0.0.1:1/\n")
file(WRITE "${WORK_DIR}/cwd/set_headers.txt" "")
file(WRITE "${WORK_DIR}/cwd/set_body.txt" "")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                        --unset=QT_QPA_PLATFORM --unset=LD_LIBRARY_PATH
                        "${runner}" --no-trace
                WORKING_DIRECTORY "${WORK_DIR}/cwd"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 1 OR NOT output MATCHES "Exception on HTTP post")
    fail("the installed quorvane-run did not run (${result}):\n${output}${errors}")
endif()
