// quorvane-bare-many BODYFILE URL...: the floor the many suite measures the
// program against. Plain C++ and POSIX sockets, no Qt: the body file read
// once, then for each http://HOST:PORT/PATH (a numeric IPv4 host), one after
// the other, a fresh connection, one POST of those bytes, the answer read to
// the server's close and dropped. Prints how many answers started with an
// HTTP status line. It does no more than a client that sends many requests
// in one process must: anything the program takes beyond this is its own
// cost (reading three setting files a request, its log, its lines).

#include "BareSend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int fail(const char* what, const char* about = "") {
    std::fprintf(stderr, "quorvane-bare-many: %s%s\n", what, about);
    return 1;
}

struct Target {
    std::string host;
    int port = 80;
    std::string path = "/";
};

bool parseUrl(const std::string& url, Target& target) {
    if (url.rfind("http://", 0) != 0)
        return false;
    const size_t hostEnd = url.find_first_of(":/", 7);
    target.host = url.substr(7, hostEnd - 7);
    if (hostEnd == std::string::npos)
        return true;
    if (url[hostEnd] == ':')
        target.port = std::atoi(url.c_str() + hostEnd + 1);
    const size_t pathAt = url.find('/', hostEnd);
    if (pathAt != std::string::npos)
        target.path = url.substr(pathAt);
    return true;
}

// One exchange: true when the answer started as an HTTP answer does.
bool exchange(const Target& target, const std::string& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(target.port));
    if (fd < 0 || ::inet_pton(AF_INET, target.host.c_str(), &address.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    // Head and body in one send, as a client that builds its request whole.
    const std::string request = "POST " + target.path + " HTTP/1.0\r\nHost: " + target.host + ":" +
                                std::to_string(target.port) +
                                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                body;
    bool ok = sendAll(fd, request.data(), request.size());
    char buffer[16 * 1024];
    size_t total = 0;
    bool statusLine = false;
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        if (total == 0)
            statusLine = n >= 5 && std::memcmp(buffer, "HTTP/", 5) == 0;
        total += size_t(n);
    }
    ::close(fd);
    return ok && statusLine;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return fail("usage: quorvane-bare-many BODYFILE http://HOST:PORT/PATH...");
    const int file = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (file < 0 || ::fstat(file, &info) != 0)
        return fail("cannot open the body file ", argv[1]);
    std::string body(size_t(info.st_size), '\0');
    for (size_t got = 0; got < body.size();) {
        const ssize_t n = ::read(file, &body[got], body.size() - got);
        if (n <= 0)
            return fail("cannot read the body file ", argv[1]);
        got += size_t(n);
    }
    ::close(file);

    int answered = 0;
    for (int i = 2; i < argc; ++i) {
        Target target;
        if (!parseUrl(argv[i], target))
            return fail("not an http:// URL: ", argv[i]);
        if (!exchange(target, body))
            return fail("no answer from ", argv[i]);
        ++answered;
    }
    std::printf("%d\n", answered);
    return 0;
}
