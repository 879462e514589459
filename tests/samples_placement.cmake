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
endforeach()

# The HEADER file's comment lines are skipped, so it explains itself; every
# line of the BODY file is sent, so a comment there would end up in the body.
file(READ "${SOURCE_DIR}/set_headers.txt" headers)
if(NOT headers MATCHES "^//")
    message(FATAL_ERROR "set_headers.txt has no comment explaining the format")
endif()
file(STRINGS "${SOURCE_DIR}/set_body.txt" body_comments REGEX "^//")
if(body_comments)
    message(FATAL_ERROR "set_body.txt holds lines that would be sent: ${body_comments}")
endif()
# The sample body is a form; it goes out with the content type that says so.
if(NOT headers MATCHES "\nContent-Type: application/x-www-form-urlencoded\r?\n")
    message(FATAL_ERROR "the form body's sample goes without a matching Content-Type line")
endif()
file(READ "${SOURCE_DIR}/set_url.txt" url)
if(NOT url MATCHES "\nhttp://127\.0\.0\.1:18080/")
    message(FATAL_ERROR "set_url.txt does not point at the echo server on 127.0.0.1:18080")
endif()
