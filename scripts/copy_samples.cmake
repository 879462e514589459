# Copies each sample setting file into DEST_DIR unless a file of that name is
# already there.
foreach(name set_url.txt set_headers.txt set_body.txt)
    if(NOT EXISTS "${DEST_DIR}/${name}")
        file(COPY "${SOURCE_DIR}/${name}" DESTINATION "${DEST_DIR}")
    endif()
endforeach()
