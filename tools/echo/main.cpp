// quorvane-echo [PORT]: answers every HTTP request on 127.0.0.1:PORT (18080
// when not given), whatever its method, with "200 OK" and the request's own
// bytes as the body, so one sees exactly what a client sent. A request
// beyond what it holds (a head over 1 MiB, a body over 64 MiB) gets an error
// status naming the limit instead. Connections are served one after another,
// forever; a client that stalls, sends garbage or goes away only ends its own
// connection.

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int defaultPort = 18080;
// A client that sends nothing for this long loses its connection.
constexpr int idleSeconds = 10;
// Past these a request is refused rather than held.
constexpr std::size_t headMax = 1024 * 1024;
constexpr std::size_t bodyMax = 64 * 1024 * 1024;
// How long the rest of a refused request is read and dropped, at most.
constexpr int lingerSeconds = 30;

// Where the head ends (just past its empty line), or npos. Lines end at LF,
// with or without a CR before it.
std::size_t headEnd(const std::string& in) {
    for (std::size_t at = in.find('\n'); at != std::string::npos; at = in.find('\n', at + 1)) {
        std::size_t next = at + 1;
        if (next < in.size() && in[next] == '\r')
            ++next;
        if (next < in.size() && in[next] == '\n')
            return next + 1;
    }
    return std::string::npos;
}

// The first Content-Length of the head; 0 when there is none or it is no
// number; bodyMax + 1 when it is larger than we hold.
std::size_t contentLength(const std::string& head) {
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find('\n', start);
        if (end == std::string::npos)
            end = head.size();
        const std::string line = head.substr(start, end - start);
        start = end + 1;
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos && colon == 14 &&
            strncasecmp(line.c_str(), "content-length", 14) == 0) {
            std::size_t at = colon + 1;
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
                ++at;
            std::size_t value = 0;
            bool digits = false;
            for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
                digits = true;
                value = value * 10 + std::size_t(line[at] - '0');
                if (value > bodyMax)
                    return bodyMax + 1;
            }
            return digits ? value : 0;
        }
    }
    return 0;
}

void sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the client has gone; nothing more to do for it
        sent += std::size_t(n);
    }
}

void answer(int fd, const char* status, const std::string& body, const char* type) {
    std::string reply = std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + type +
                        "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n";
    reply += body;
    sendAll(fd, reply);
}

// Reads more of the request; false when the client closed, stalled or failed.
bool readMore(int fd, std::string& in) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            in.append(buffer, std::size_t(n));
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

double secondsNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// After a refusal the client may still be sending the request it was
// refused; closing with its bytes unread would reset the connection and
// could destroy the answer before the client reads it. So the answer is
// ended (the client sees its end) and what still comes is dropped until the
// client closes, stalls for idleSeconds, or lingerSeconds have passed.
void dropTheRest(int fd) {
    ::shutdown(fd, SHUT_WR);
    const double end = secondsNow() + lingerSeconds;
    char rest[64 * 1024];
    while (secondsNow() < end) {
        const ssize_t n = ::recv(fd, rest, sizeof rest, 0);
        if (n == 0 || (n < 0 && errno != EINTR))
            return;
    }
}

// Refuses the request with status, its body naming the limit passed.
void refuse(int fd, const char* status, const char* what, std::size_t limit) {
    const std::string body = std::string(what) + " larger than " +
                             std::to_string(limit / (1024 * 1024)) + " MiB (" +
                             std::to_string(limit) + " bytes): refused\n";
    answer(fd, status, body, "text/plain");
    dropTheRest(fd);
}

void serve(int fd) {
    const timeval idle{idleSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &idle, sizeof idle);

    std::string in;
    std::size_t head = std::string::npos;
    while ((head = headEnd(in)) == std::string::npos) {
        if (in.size() > headMax) {
            refuse(fd, "431 Request Header Fields Too Large", "request head", headMax);
            return;
        }
        if (!readMore(fd, in))
            return; // no whole head: nothing to echo
    }
    const std::size_t length = contentLength(in.substr(0, head));
    if (length > bodyMax) {
        refuse(fd, "413 Content Too Large", "request body", bodyMax);
        return;
    }
    // A body cut short is echoed as far as it came.
    while (in.size() < head + length && readMore(fd, in)) {
    }
    in.resize(std::min(in.size(), head + length));
    answer(fd, "200 OK", in, "message/http");
}

int parsePort(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long port = std::strtol(text, &end, 10);
    if (errno || end == text || *end || port < 1 || port > 65535)
        return -1;
    return int(port);
}

} // namespace

int main(int argc, char** argv) {
    int port = defaultPort;
    if (argc > 2 || (argc == 2 && (port = parsePort(argv[1])) < 0)) {
        std::fprintf(stderr,
                     "usage: quorvane-echo [PORT]\n"
                     "Answers every HTTP request on 127.0.0.1:PORT (default %d) with 200 and\n"
                     "the request's raw bytes as the body.\n",
                     defaultPort);
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 16) != 0) {
        std::fprintf(stderr, "quorvane-echo: cannot listen on 127.0.0.1:%d: %s\n", port,
                     std::strerror(errno));
        return 1;
    }
    std::printf("quorvane-echo: echoing requests at http://127.0.0.1:%d/\n", port);
    std::fflush(stdout);

    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors: give the system a moment instead of spinning.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                ::poll(nullptr, 0, 100);
            continue; // else the client gave up before we took it, or a signal came
        }
        serve(fd);
        // Stop sending, drop what the client sent beyond its request, close.
        ::shutdown(fd, SHUT_WR);
        char rest[4096];
        while (::recv(fd, rest, sizeof rest, MSG_DONTWAIT) > 0) {
        }
        ::close(fd);
    }
}
