#pragma once

// What the bare floor programs share: plain POSIX, no Qt.

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

// Every byte to a connected socket; false when the connection fails.
inline bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}
