cmake_minimum_required(VERSION 3.22)
# The build places sample setting files beside the program, but never over a
# file the user already has there. Run with -DCOPY_SCRIPT= -DSOURCE_DIR= -DWORK_DIR=.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/set_url.txt" "http://edited.by.user/")

execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${SOURCE_DIR} -DDEST_DIR=${WORK_DIR}
                        -P ${COPY_SCRIPT}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "placing the samples failed: ${result}")
endif()

file(READ "${WORK_DIR}/set_url.txt" url)
if(NOT url STREQUAL "http://edited.by.user/")
    message(FATAL_ERROR "the user's set_url.txt was overwritten")
endif()
foreach(name set_headers.txt set_body.txt)
    file(READ "${WORK_DIR}/${name}" placed)
    file(READ "${SOURCE_DIR}/${name}" sample)
    if(NOT placed STREQUAL sample)
        message(FATAL_ERROR "${name} was not placed")
    endif()
    if(NOT placed MATCHES "^//")
        message(FATAL_ERROR "${name} has no comment explaining the format")
    endif()
endforeach()
