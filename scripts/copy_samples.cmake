# Copies each sample setting file into DEST_DIR unless a file of that name is
# already there. With REPORT set, says which it placed and which it kept.
foreach(name set_url.txt set_headers.txt set_body.txt)
    if(NOT EXISTS "${DEST_DIR}/${name}")
        file(COPY "${SOURCE_DIR}/${name}" DESTINATION "${DEST_DIR}")
        if(REPORT)
            message(STATUS "Installing: ${DEST_DIR}/${name}")
        endif()
    elseif(REPORT)
        message(STATUS "Kept as it is: ${DEST_DIR}/${name}")
    endif()
endforeach()
