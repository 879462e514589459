// The "post" suite: the post run's HTTP exchange with a large answer, next to
// curl against the same server.
//
//   quorvane-bench post --url URL [--body FILE] [--headers FILE]
//       One exchange as the window makes it with tracing off; prints the bytes
//       held, the seconds and the peak memory it took.
//   quorvane-bench post [--answer-mib N] [--rounds N]
//       Starts a loopback server answering every POST with N MiB (256 by
//       default) and sends it a 1 MiB body from both clients in turns: the
//       exchange above, in a fresh process of this program so that its peak
//       memory is its own, and curl. After one round of warming up, N rounds
//       (7 by default) are timed and the best round of each is compared.
//       Both times are the exchange alone, from connecting to the last byte:
//       ours as measured inside the process, curl's as it reports it
//       (time_total); medians and the times of the whole processes are
//       printed beside them.

#include "runner/FileError.h"
#include "runner/HttpClient.h"
#include "runner/SettingFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <thread>
#include <vector>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// What the comparison allows: our time against curl's, and memory beyond the
// answer's own bytes.
constexpr double kTimeBound = 1.3;
constexpr qint64 kMemorySlackMiB = 64;

struct Options {
    QByteArray url;
    QString body;
    QString headers;
    qint64 answerMiB = 256;
    int rounds = 7;
};

// False with a message for anything it does not know.
bool parseOptions(const QStringList& args, Options& options) {
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& name = args[i];
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "post: %s needs a value\n", qPrintable(name));
            return false;
        }
        const QString value = args[++i];
        bool number = true;
        if (name == QLatin1String("--url"))
            options.url = value.toLocal8Bit();
        else if (name == QLatin1String("--body"))
            options.body = value;
        else if (name == QLatin1String("--headers"))
            options.headers = value;
        else if (name == QLatin1String("--answer-mib"))
            options.answerMiB = value.toLongLong(&number);
        else if (name == QLatin1String("--rounds"))
            options.rounds = value.toInt(&number);
        else {
            std::fprintf(stderr, "post: unknown option %s\n", qPrintable(name));
            return false;
        }
        if (!number || options.answerMiB < 1 || options.rounds < 1) {
            std::fprintf(stderr, "post: %s wants a whole number above 0\n", qPrintable(name));
            return false;
        }
    }
    return true;
}

void usage() {
    std::fprintf(stderr, "usage: quorvane-bench post --url URL [--body FILE] [--headers FILE]\n"
                         "       quorvane-bench post [--answer-mib N] [--rounds N]\n");
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 if unreadable.
qint64 statusKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

double mib(qint64 kib) {
    return double(kib) / 1024.0;
}

// --- one exchange, as the window makes it -----------------------------------

int runOnce(const Options& options) {
    // The window reads its setting files before the exchange; so does this,
    // untimed.
    QList<QByteArray> headers;
    QByteArray body;
    try {
        if (!options.headers.isEmpty() && !runner::loadHeaderFile(options.headers, headers)) {
            std::fprintf(stderr, "post: cannot open %s\n", qPrintable(options.headers));
            return 2;
        }
        if (!options.body.isEmpty() && !runner::loadBodyFile(options.body, body)) {
            std::fprintf(stderr, "post: cannot open %s\n", qPrintable(options.body));
            return 2;
        }
    } catch (const FileError& error) {
        std::fprintf(stderr, "post: %s\n", qPrintable(error.message()));
        return 2;
    }

    const qint64 rssBefore = statusKiB("VmRSS");
    QElapsedTimer timer;
    timer.start();

    // The steps of the window's post, tracing off: a fresh client, cookies and
    // redirects on, the header lines if any, the post on a worker thread, and
    // the received buffer moved into the held block.
    runner::HttpClient client;
    client.AllowCookies = true;
    client.HandleRedirects = true;
    if (!headers.isEmpty())
        client.CustomHeaders = headers;
    const QByteArray requestBody = body;
    QByteArray sink;
    bool posted = false;
    std::thread worker([&] { posted = client.post(options.url, requestBody, sink); });
    worker.join();
    QByteArray held;
    const bool fits = !client.bodyOverLimit() && sink.size() <= std::numeric_limits<qint32>::max();
    if (posted && fits)
        held = std::move(sink);

    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const qint64 hwmAfter = statusKiB("VmHWM");

    if (!posted) {
        std::fprintf(stderr, "post: the exchange failed\n");
        return 1;
    }
    if (!fits) {
        std::fprintf(stderr, "post: the answer is too large to hold\n");
        return 1;
    }
    // The peak above what the process held before the exchange began. Should
    // the process have peaked higher still before, this overstates, never
    // understates.
    const double peak = mib(hwmAfter - rssBefore);
    const double bound = double(held.size()) / double(kMiB) + double(kMemorySlackMiB);
    std::printf("post.bytes %lld B\n", static_cast<long long>(held.size()));
    std::printf("post.seconds %.3f s\n", seconds);
    std::printf("post.peak_rss_mib %.1f MiB (bound %.1f MiB = answer + %lld MiB)\n", peak, bound,
                static_cast<long long>(kMemorySlackMiB));
    std::printf("post.process_peak_rss_mib %.1f MiB\n", mib(hwmAfter));
    std::fflush(stdout);
    if (peak > bound) {
        std::fprintf(stderr, "post.peak_rss_mib: %.1f MiB is above its bound of %.1f MiB\n", peak,
                     bound);
        return 1;
    }
    return 0;
}

// --- the loopback server ----------------------------------------------------

// Answers each POST, one connection at a time, with a fixed-size body sent
// from one 1 MiB block over and over, so an answer costs it no memory.
class LoopbackServer {
public:
    explicit LoopbackServer(qint64 answerBytes) : answerBytes_(answerBytes), block_(kMiB, '\0') {
        for (qsizetype i = 0; i < block_.size(); ++i)
            block_[i] = char('a' + i % 26);
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        stopFd_ = ::eventfd(0, EFD_CLOEXEC);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        if (listenFd_ < 0 || stopFd_ < 0 ||
            ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd_, 4) != 0 ||
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serveLoop(); });
    }

    ~LoopbackServer() {
        if (thread_.joinable()) {
            const quint64 one = 1;
            [[maybe_unused]] ssize_t written = ::write(stopFd_, &one, sizeof one);
            thread_.join();
        }
        if (listenFd_ >= 0)
            ::close(listenFd_);
        if (stopFd_ >= 0)
            ::close(stopFd_);
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    quint16 port() const { return port_; } // 0 when the server could not start

private:
    void serveLoop() {
        for (;;) {
            pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents)
                return;
            if (!fds[0].revents)
                continue;
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // A client that stops talking must not hold the server forever.
            timeval limit{30, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            serve(fd);
            ::close(fd);
        }
    }

    static bool sendAll(int fd, const char* data, qint64 size) {
        while (size > 0) {
            const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= n;
        }
        return true;
    }

    // Reads one request (head, then a Content-Length body) and answers it.
    void serve(int fd) {
        char buffer[64 * 1024];
        QByteArray head;
        qsizetype end = -1;
        while ((end = head.indexOf("\r\n\r\n")) < 0) {
            if (head.size() > 64 * 1024)
                return;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            head.append(buffer, n);
        }
        const QByteArray fields = head.left(end + 2).toLower();
        qint64 bodyLeft = 0;
        const qsizetype at = fields.indexOf("\r\ncontent-length:");
        if (at >= 0) {
            const qsizetype from = at + qsizetype(sizeof "\r\ncontent-length:") - 1;
            bodyLeft = fields.mid(from, fields.indexOf("\r\n", from) - from).trimmed().toLongLong();
        }
        bodyLeft -= head.size() - (end + 4);
        // curl waits for this before it sends a large body, as for any server.
        if (fields.contains("\r\nexpect: 100-continue")) {
            static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!sendAll(fd, kContinue, qint64(sizeof kContinue) - 1))
                return;
        }
        while (bodyLeft > 0) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            bodyLeft -= n;
        }

        const QByteArray answerHead =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
            "Content-Length: " +
            QByteArray::number(answerBytes_) + "\r\nConnection: close\r\n\r\n";
        if (!sendAll(fd, answerHead.constData(), answerHead.size()))
            return;
        for (qint64 sent = 0; sent < answerBytes_;) {
            const qint64 piece = std::min<qint64>(block_.size(), answerBytes_ - sent);
            if (!sendAll(fd, block_.constData(), piece))
                return;
            sent += piece;
        }
        // Wait for the client to close, so the connection ends without a reset.
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
    }

    qint64 answerBytes_;
    QByteArray block_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
};

// --- the comparison ---------------------------------------------------------

struct ChildRun {
    bool ok = false;
    double wallSeconds = 0; // start to exit, as seen from here
    QByteArray output;
};

ChildRun runChild(const QString& program, const QStringList& args) {
    ChildRun run;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    if (!process.waitForStarted(-1))
        return run;
    process.waitForFinished(-1);
    run.wallSeconds = double(timer.nsecsElapsed()) / 1e9;
    run.output = process.readAllStandardOutput();
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    return run;
}

// The figures a child printed, one "name value ..." per line.
QHash<QByteArray, double> figuresOf(const QByteArray& output) {
    QHash<QByteArray, double> figures;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2)
            figures.insert(words[0], words[1].toDouble());
    }
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double best(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

int compareWithCurl(const Options& options) {
    const qint64 answerBytes = options.answerMiB * kMiB;
    LoopbackServer server(answerBytes);
    if (!server.port()) {
        std::fprintf(stderr, "post: cannot start the loopback server\n");
        return 1;
    }
    QTemporaryDir dir;
    const QString bodyPath = dir.filePath(QStringLiteral("body.bin"));
    QFile bodyFile(bodyPath);
    // One line without a line end: the window's reader sends it as it is,
    // with only its "\n\r" after it, so both clients send 1 MiB.
    if (!dir.isValid() || !bodyFile.open(QIODevice::WriteOnly) ||
        bodyFile.write(QByteArray(kMiB, 'b')) != kMiB) {
        std::fprintf(stderr, "post: cannot write the body file\n");
        return 1;
    }
    bodyFile.close();

    const QString url = QStringLiteral("http://127.0.0.1:%1/post").arg(server.port());
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList ourArgs = {QStringLiteral("post"), QStringLiteral("--url"), url,
                                 QStringLiteral("--body"), bodyPath};
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    // The command compared with, plus -w so curl tells its own transfer time.
    const QStringList curlArgs = {QStringLiteral("-s"),
                                  QStringLiteral("-o"),
                                  QStringLiteral("/dev/null"),
                                  QStringLiteral("-w"),
                                  QStringLiteral("%{time_total} %{size_download}"),
                                  QStringLiteral("--data-binary"),
                                  QLatin1Char('@') + bodyPath,
                                  url};

    std::printf("post.answer_bytes %lld B\n", static_cast<long long>(answerBytes));
    std::printf("post.request_body_bytes %lld B\n", static_cast<long long>(kMiB));
    if (curl.isEmpty())
        std::printf("post.curl not installed: install curl for the comparison\n");
    std::fflush(stdout);

    bool ok = true;
    std::vector<double> ours, oursWall, theirs, theirsWall, peaks;
    auto runOurs = [&](int round) {
        const ChildRun run = runChild(self, ourArgs);
        const QHash<QByteArray, double> figures = figuresOf(run.output);
        if (!run.ok || qint64(figures.value("post.bytes")) != answerBytes) {
            std::fprintf(stderr, "post: round %d: our exchange failed or held the wrong size\n",
                         round);
            ok = false;
            return;
        }
        ours.push_back(figures.value("post.seconds"));
        oursWall.push_back(run.wallSeconds);
        peaks.push_back(figures.value("post.peak_rss_mib"));
        std::printf("post.round %d ours %.3f s (process %.3f s, peak %.1f MiB)\n", round,
                    ours.back(), run.wallSeconds, peaks.back());
    };
    auto runCurl = [&](int round) {
        const ChildRun run = runChild(curl, curlArgs);
        const QList<QByteArray> words = run.output.simplified().split(' ');
        if (!run.ok || words.size() < 2 || qint64(words[1].toDouble()) != answerBytes) {
            std::fprintf(stderr, "post: round %d: curl failed or received the wrong size\n", round);
            ok = false;
            return;
        }
        theirs.push_back(words[0].toDouble());
        theirsWall.push_back(run.wallSeconds);
        std::printf("post.round %d curl %.3f s (process %.3f s)\n", round, theirs.back(),
                    run.wallSeconds);
    };
    // Round 0 warms up and is not counted: on a virtual machine the first
    // process to touch memory the host has not yet backed pays for that.
    std::printf("post.round 0 is a warm-up and not counted\n");
    for (int round = 0; round <= options.rounds; ++round) {
        // Turns alternate who goes first, so neither always meets a warm server.
        if (round % 2 && !curl.isEmpty())
            runCurl(round);
        runOurs(round);
        if (!(round % 2) && !curl.isEmpty())
            runCurl(round);
        std::fflush(stdout);
        if (round == 0) {
            ours.clear();
            oursWall.clear();
            theirs.clear();
            theirsWall.clear();
        }
    }
    if (ours.empty())
        return 1;

    const double peak = *std::max_element(peaks.begin(), peaks.end());
    const double peakBound = double(options.answerMiB + kMemorySlackMiB);
    // The bound holds for the best round of each. On a virtual machine a
    // round of ours is slowed, at random, by the host backing fresh memory
    // that it had taken back (free page reporting), a cost curl never meets
    // since it holds nothing; the best round is the exchange's own cost. The
    // medians are printed beside it.
    std::printf("post.ours_best %.3f s (median %.3f s; process median %.3f s)\n", best(ours),
                median(ours), median(oursWall));
    if (!theirs.empty()) {
        const double ratio = best(ours) / best(theirs);
        std::printf("post.curl_best %.3f s (median %.3f s; process median %.3f s)\n", best(theirs),
                    median(theirs), median(theirsWall));
        std::printf("post.ratio_best %.2f x (bound %.2f x; medians %.2f x; process medians "
                    "%.2f x)\n",
                    ratio, kTimeBound, median(ours) / median(theirs),
                    median(oursWall) / median(theirsWall));
        if (ratio > kTimeBound) {
            std::fprintf(stderr, "post.ratio_best: %.2f x is above its bound of %.2f x\n", ratio,
                         kTimeBound);
            ok = false;
        }
    }
    std::printf("post.peak_rss_mib %.1f MiB (bound %.1f MiB = answer + %lld MiB)\n", peak,
                peakBound, static_cast<long long>(kMemorySlackMiB));
    std::fflush(stdout);
    if (peak > peakBound) {
        std::fprintf(stderr, "post.peak_rss_mib: %.1f MiB is above its bound of %.1f MiB\n", peak,
                     peakBound);
        ok = false;
    }
    return ok ? 0 : 1;
}

} // namespace

int runPostSuite(const QStringList& args) {
    Options options;
    if (!parseOptions(args, options)) {
        usage();
        return 2;
    }
    if (!options.url.isEmpty())
        return runOnce(options);
    if (!options.body.isEmpty() || !options.headers.isEmpty()) {
        usage();
        return 2;
    }
    return compareWithCurl(options);
}
