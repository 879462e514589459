// quorvane-bare-post URL BODYFILE [OUTFILE]: the floor the post suite measures the
// program against. Plain C++ and POSIX sockets, no Qt: one POST of the file's
// bytes to http://HOST:PORT/PATH (a numeric IPv4 host), the answer's body
// kept whole in one fresh block of its Content-Length, asked to be backed by
// large pages, read() straight into it. Prints the bytes held. It does no
// more than a client that keeps the answer must: anything the program takes
// beyond this is its own cost. With OUTFILE, the held body is then written
// there in place (open with O_TRUNC, write, close: no temporary, no sync),
// the floor under a client that holds the answer and then dumps it.

#include "BareSend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "quorvane-bare-post: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4)
        return fail("usage: quorvane-bare-post http://HOST:PORT/PATH BODYFILE");
    const std::string url = argv[1];
    if (url.rfind("http://", 0) != 0)
        return fail("the URL must start with http://");
    const size_t hostEnd = url.find_first_of(":/", 7);
    const std::string host = url.substr(7, hostEnd - 7);
    int port = 80;
    std::string target = "/";
    if (hostEnd != std::string::npos) {
        size_t pathAt = url.find('/', hostEnd);
        if (url[hostEnd] == ':')
            port = std::atoi(url.c_str() + hostEnd + 1);
        if (pathAt != std::string::npos)
            target = url.substr(pathAt);
    }

    // The body, read whole, as the program does before it sends.
    const int file = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (file < 0 || ::fstat(file, &info) != 0)
        return fail("cannot open the body file");
    std::string body(size_t(info.st_size), '\0');
    for (size_t got = 0; got < body.size();) {
        const ssize_t n = ::read(file, &body[got], body.size() - got);
        if (n <= 0)
            return fail("cannot read the body file");
        got += size_t(n);
    }
    ::close(file);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    if (fd < 0 || ::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail("cannot connect");
    const std::string head = "POST " + target + " HTTP/1.0\r\nHost: " + host + ":" +
                             std::to_string(port) +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    if (!sendAll(fd, head.data(), head.size()) || !sendAll(fd, body.data(), body.size()))
        return fail("cannot send");

    // The head, up to its empty line.
    static char buffer[64 * 1024];
    size_t have = 0;
    char* end = nullptr;
    while (!end) {
        if (have == sizeof buffer)
            return fail("head too long");
        const ssize_t n = ::read(fd, buffer + have, sizeof buffer - have);
        if (n <= 0)
            return fail("no answer");
        have += size_t(n);
        end = static_cast<char*>(::memmem(buffer, have, "\r\n\r\n", 4));
    }
    *end = '\0';
    const char* field = ::strcasestr(buffer, "\r\nContent-Length:");
    if (!field)
        return fail("no Content-Length");
    const size_t length = std::strtoull(field + 17, nullptr, 10);
    const size_t leftover = have - size_t(end + 4 - buffer);

    // One fresh block of the announced length, in large pages.
    size_t held = 0;
    const char* heldBytes = nullptr;
    if (length > 0) {
        void* block =
            ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            return fail("no memory for the body");
        ::madvise(block, length, MADV_HUGEPAGE);
        char* bytes = static_cast<char*>(block);
        heldBytes = bytes;
        held = leftover < length ? leftover : length;
        std::memcpy(bytes, end + 4, held);
        while (held < length) {
            const ssize_t n = ::read(fd, bytes + held, length - held);
            if (n < 0)
                return fail("read failed");
            if (n == 0)
                break;
            held += size_t(n);
        }
    }
    ::close(fd);
    if (argc > 3 && held > 0) {
        const int out = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0)
            return fail("cannot create the output file");
        size_t written = 0;
        while (written < held) {
            const ssize_t n = ::write(out, heldBytes + written, held - written);
            if (n <= 0)
                return fail("write failed");
            written += size_t(n);
        }
        if (::close(out) != 0)
            return fail("close failed");
    }
    std::printf("%zu\n", held);
    return 0;
}
