# Writes the desktop entry at install time, its Exec naming the installed
# launcher by its absolute path: a desktop's menu then starts it whether or
# not the prefix's bin is on the session's PATH.
# In: TEMPLATE (quorvane.desktop.in), PROGRAM (the launcher's absolute path as
# installed), OUTPUT (where to write, DESTDIR included).

set(exec "${PROGRAM}")
# A path with a blank or another reserved character goes in double quotes,
# with ", `, $ and \ escaped inside them; % is doubled wherever it stands.
string(REPLACE "%" "%%" exec "${exec}")
if(NOT exec MATCHES "^[A-Za-z0-9_./+%,=@:-]+$")
    string(REGEX REPLACE "([\"`$\\])" "\\\\\\1" exec "${exec}")
    set(exec "\"${exec}\"")
endif()
# The entry's values are strings of their own, where \ is written \\.
string(REPLACE "\\" "\\\\" exec "${exec}")

set(QUORVANE_EXEC "${exec}")
# Read by everyone, whatever mode the checkout gave the template (a umask of
# 002 makes it group-writable, which Debian's checker warns about).
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
