// quorvane-bare-many BODYFILE URL...: the floor the many suite measures the
// program against. Plain C++ and POSIX sockets, no Qt: the body file read
// once, then for each http://HOST:PORT/PATH (a numeric IPv4 host), one after
// the other, a fresh connection, one POST of those bytes, the answer read to
// the server's close and dropped. Prints how many answers started with an
// HTTP status line. It does no more than a client that sends many requests
// in one process must: anything the program takes beyond this is its own
// cost (reading three setting files a request, its log, its lines).
//
// quorvane-bare-many --folders FOLDER...: the floor of the program's own
// work, the same plain way. Before anything is sent, each folder's three
// setting files are looked at (stat: there, a regular file); then for each
// folder in turn its expect.txt is looked for (none: open, then lstat for a
// dangling link), its setting files opened, checked, locked for reading,
// read and closed, the POST built from them (each BODY line followed by
// LF CR) and sent, the answer read to the close, a log of the same lines
// and size as the program's written to standard output in one write, and a
// line to standard error. Prints the count on standard error's last line.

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
#include <vector>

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

// One exchange: true when the answer started as an HTTP answer does. The
// answer is kept in `answer` when one is given.
bool exchange(const Target& target, const std::string& request, std::string* answer = nullptr) {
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
        if (answer)
            answer->append(buffer, size_t(n));
    }
    ::close(fd);
    return ok && statusLine;
}

// The whole file, opened and checked as the program opens a setting file.
bool readSetting(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    bool ok =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    text.assign(size_t(info.st_size) + 1, '\0');
    ssize_t got = ok ? ::read(fd, &text[0], text.size()) : -1;
    ::close(fd);
    if (got < 0)
        return false;
    text.resize(size_t(got));
    return ok;
}

// Each line of `text`, its line end dropped.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

void writeAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

const char* const SettingNames[] = {"/set_url.txt", "/set_headers.txt", "/set_body.txt"};

int runFolders(int count, char** folders) {
    for (int i = 0; i < count; ++i)
        for (const char* name : SettingNames) {
            struct stat info {};
            const std::string path = folders[i] + std::string(name);
            if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
                return fail("not a setting file: ", path.c_str());
        }
    int answered = 0;
    for (int i = 0; i < count; ++i) {
        const std::string folder = folders[i];
        const std::string expect = folder + "/expect.txt";
        struct stat link {};
        if (::open(expect.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ||
            ::lstat(expect.c_str(), &link) == 0)
            return fail("checks are not the floor's work: ", expect.c_str());
        std::string url, headers, body;
        if (!readSetting(folder + SettingNames[0], url) ||
            !readSetting(folder + SettingNames[1], headers) ||
            !readSetting(folder + SettingNames[2], body))
            return fail("cannot read the setting files of ", folder.c_str());
        const std::vector<std::string> urlLines = linesOf(url);
        Target target;
        if (urlLines.empty() || !parseUrl(urlLines.front(), target))
            return fail("no http:// URL in ", folder.c_str());
        std::string headerText, bodyText;
        for (const std::string& line : linesOf(headers))
            headerText += line + "\r\n";
        for (const std::string& line : linesOf(body))
            bodyText += line + "\n\r";
        // The request head as the program builds it, the header lines
        // among its own.
        const std::string request =
            "POST " + target.path + " HTTP/1.0\r\nConnection: keep-alive\r\nHost: " + target.host +
            ":" + std::to_string(target.port) + "\r\n" + headerText +
            "Content-Length: " + std::to_string(bodyText.size()) + "\r\n\r\n";
        std::string answer;
        if (!exchange(target, request + bodyText, &answer))
            return fail("no answer from ", urlLines.front().c_str());
        ++answered;
        const size_t headEnd = answer.find("\r\n\r\n");
        const std::string head = answer.substr(0, headEnd == std::string::npos ? 0 : headEnd + 4);
        const std::string log =
            "[CLIENT] Load setting files...\r\n\r\n[CLIENT] // -- Server req test -- //\r\n"
            "\r\n[CLIENT] Request server URL = " +
            urlLines.front() +
            "\r\n\r\n[CLIENT] Setting HTTP object ...\r\n[CLIENT] set_HTTP_allow_cookie = "
            "true\r\n[CLIENT] set_HTTP_handle_redirects = true\r\n[CLIENT] Creating post "
            "stream ...\r\n[CLIENT] setting request headers ...\r\n[CLIENT] Fill up request "
            "body ...\r\nAdding body __\r\n" +
            bodyText +
            "\r\n[CLIENT] Trying to post by HTTP object ..\r\n\r\n[CLIENT] Raw "
            "header_\r\n" +
            head + "\r\n[CLIENT] Processing dump ...\r\n[CLIENT] dump success ( " +
            std::to_string(answer.size() - head.size()) + " bytes)\r\n";
        writeAll(STDOUT_FILENO, log);
        writeAll(STDERR_FILENO, "bare: " + folder + ": answered, " +
                                    std::to_string(answer.size() - head.size()) + " bytes held\n");
    }
    writeAll(STDERR_FILENO, std::to_string(answered) + "\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--folders") == 0)
        return runFolders(argc - 2, argv + 2);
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
        const std::string request = "POST " + target.path + " HTTP/1.0\r\nHost: " + target.host +
                                    ":" + std::to_string(target.port) +
                                    "\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\n\r\n" + body;
        if (!exchange(target, request))
            return fail("no answer from ", argv[i]);
        ++answered;
    }
    std::printf("%d\n", answered);
    return 0;
}
