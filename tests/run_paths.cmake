cmake_minimum_required(VERSION 3.22)
# Every program and library built here loads its libraries only from folders
# named by absolute paths (or from its own, through $ORIGIN): a run path with
# an empty element, "." or another relative folder makes the dynamic loader
# look in whatever folder the program was started from, where anyone who can
# write there may plant a library. Run with -DBUILD_DIR=.

file(GLOB candidates LIST_DIRECTORIES false "${BUILD_DIR}/*" "${BUILD_DIR}/tests/*")
set(checked)
set(faults)
foreach(file ${candidates})
    # Anything that is not ELF (sample files, CMake's own) has no run path.
    unset(error)
    unset(runpath)
    unset(rpath)
    file(READ_ELF "${file}" RUNPATH runpath RPATH rpath CAPTURE_ERROR error)
    if(error)
        continue()
    endif()
    get_filename_component(name "${file}" NAME)
    list(APPEND checked "${name}")
    foreach(kind RUNPATH RPATH)
        string(TOLOWER ${kind} var)
        # CMake hands the folders over as a list; written back the loader's
        # way, split at ':', an empty element counts as the loader counts it:
        # a leading, trailing or doubled ':'.
        string(REPLACE ";" ":" path "${${var}}")
        if(path STREQUAL "")
            continue()
        endif()
        string(REPLACE ":" ";" folders "x${path}x")
        list(LENGTH folders count)
        math(EXPR last "${count} - 1")
        foreach(at RANGE ${last})
            list(GET folders ${at} folder)
            if(at EQUAL 0)
                string(SUBSTRING "${folder}" 1 -1 folder)
            endif()
            if(at EQUAL last)
                string(LENGTH "${folder}" length)
                math(EXPR length "${length} - 1")
                string(SUBSTRING "${folder}" 0 ${length} folder)
            endif()
            if(NOT folder MATCHES "^(/|\\$ORIGIN(/|$)|\\$\\{ORIGIN\\}(/|$))")
                list(APPEND faults "${name}: ${kind} '${path}' holds the folder '${folder}'")
            endif()
        endforeach()
    endforeach()
endforeach()

# The programs the packages install must be among those checked.
foreach(program quorvane quorvane-run quorvane-echo)
    if(NOT program IN_LIST checked)
        message(FATAL_ERROR "no program ${program} in ${BUILD_DIR}: build before testing")
    endif()
endforeach()
if(faults)
    list(JOIN faults "\n" faults)
    message(FATAL_ERROR "run paths that reach the working folder or another relative one:\n${faults}")
endif()
list(LENGTH checked count)
message(STATUS "${count} programs and libraries, none with a relative run path")
