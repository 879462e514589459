/*
 * Gives the bench suites their shared helpers: figures read from /proc, option parsing, medians,
 * child processes, curl runs, a post job driven to its end, and a loopback HTTP server. runChild
 * goes through QProcess. runProcess uses posix_spawn and wait4 so that the system accounts for the
 * child's time and faults, and its output lands in a memory file. The server binds in listen() and
 * then serves on its own thread, one connection at a time, until the destructor signals an
 * eventfd. That thread records its steps under a mutex, and takeEvents() hands them back to the
 * caller's thread.
 */
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace bench {

// Takes the first word after "Field:", so "VmRSS:   12345 kB" gives 12345. It gives -1 when no
// line has the field, and 0 when the word is not a number.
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

bool resetPeak() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    // Writing 5 to clear_refs is Linux's request to reset the peak resident size. Success needs
    // the file to open and the one byte to be written.
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// Gives false both when args[i] is none of the options and when it is one without a valid number,
// and i moves only on success. "--runs 5" stores 5 and leaves i on "5", while "--runs 0" stores
// nothing.
bool takeCountOption(const QStringList& args, qsizetype& i,
                     std::initializer_list<CountOption> options) {
    for (const CountOption& option : options) {
        if (args[i] != QLatin1String(option.name))
            continue;
        bool number = false;
        const int value = i + 1 < args.size() ? args[i + 1].toInt(&number) : 0;
        if (!number || value < 1)
            return false;
        *option.value = value;
        ++i;
        return true;
    }
    return false;
}

// Takes a copy so that sorting leaves the caller's order alone. An even count averages the middle
// pair: {1,3,2,4} sorts to 1,2,3,4 and gives 2.5.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The wall time runs from before start() to after exit, so process start-up counts. A child that
// never starts leaves ok false and the time 0.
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

// argv[0] is passed as the path, and posix_spawn does not search PATH. The byte arrays must live
// until the call, since argv and envp point into them.
int spawnProcess(const QString& program, const QStringList& args, const QStringList& environment,
                 int outFd, int errFd) {
    std::vector<QByteArray> words{QFile::encodeName(program)};
    for (const QString& arg : args)
        words.push_back(arg.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envWords;
    for (const QString& entry : environment)
        envWords.push_back(entry.toLocal8Bit());
    for (char** e = environ; *e; ++e) {
        const QByteArray inherited(*e);
        // The name keeps its '='. For example "LANG=" from an inherited "LANG=en" is dropped when
        // "LANG=C" is given. An inherited entry with no '=' gets an empty name, which every given
        // entry starts with, so it is dropped whenever `environment` is not empty.
        const QByteArray name = inherited.left(inherited.indexOf('=') + 1);
        bool replaced = false;
        for (size_t i = 0; i < size_t(environment.size()); ++i)
            replaced = replaced || envWords[i].startsWith(name);
        if (!replaced)
            envWords.push_back(inherited);
    }
    std::vector<char*> envp;
    for (QByteArray& word : envWords)
        envp.push_back(word.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 in the child clears close-on-exec on the copy, so the close-on-exec descriptors the
    // callers pass still reach the program as 1 and 2.
    if (outFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? int(pid) : -1;
}

ProcessRun runProcess(const QString& program, const QStringList& args,
                      const QStringList& environment, bool quiet) {
    ProcessRun run;
    // Its output goes to a file in memory, read once it has ended, so the
    // child never waits for us.
    const int out = ::memfd_create("quorvane-bench-child", MFD_CLOEXEC);
    if (out < 0)
        return run;
    const Clock::time_point start = Clock::now();
    // When opening /dev/null fails, nowhere is -1 and the child keeps our standard error. The
    // parent closes its copy right after spawning.
    const int nowhere = quiet ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    const int pid = spawnProcess(program, args, environment, out, nowhere);
    if (nowhere >= 0)
        ::close(nowhere);
    if (pid < 0) {
        ::close(out);
        return run;
    }
    int status = 0;
    rusage usage{};
    // wait4 is retried only on EINTR. It fills `usage` with this child's user time, system time
    // and faults.
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallSeconds = msBetween(start, Clock::now()) / 1000;
    // Seconds and microseconds are summed apart, so an overflow of the microseconds still adds up:
    // 1 s + 600000 µs and 0 s + 500000 µs give 1 + 1.1 = 2.1.
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.pageFaults = usage.ru_minflt + usage.ru_majflt;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The child's writes moved the shared offset to the end, so SEEK_END gives the size, and pread
    // reads from 0 whatever the offset is.
    const off_t size = ::lseek(out, 0, SEEK_END);
    if (size > 0) {
        run.output.resize(size);
        [[maybe_unused]] ssize_t got = ::pread(out, run.output.data(), size_t(size), 0);
    }
    ::close(out);
    return run;
}

QString siblingProgram(const char* name) {
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

// A later line with the same first word replaces an earlier one, and a second word that is not a
// number gives 0. "peak 12.5 MiB" maps peak to 12.5.
QHash<QByteArray, double> figuresOf(const QByteArray& output) {
    QHash<QByteArray, double> figures;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2)
            figures.insert(words[0], words[1].toDouble());
    }
    return figures;
}

QString findCurl(const char* suite) {
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty())
        std::printf("%s.curl not installed: the comparison with curl is skipped "
                    "(apt-get install curl)\n",
                    suite);
    return curl;
}

QStringList curlPostArgs(const QString& bodyPath, const QString& url) {
    return {QStringLiteral("-s"),
            QStringLiteral("-o"),
            QStringLiteral("/dev/null"),
            QStringLiteral("-w"),
            QStringLiteral("%{time_total} %{size_download}"),
            QStringLiteral("--data-binary"),
            QLatin1Char('@') + bodyPath,
            url};
}

CurlRun runCurl(const QString& curl, const QString& bodyPath, const QString& url) {
    CurlRun result;
    const ChildRun run = runChild(curl, curlPostArgs(bodyPath, url));
    // curl's -w prints "time_total size_download", for example "0.012 1048576", which gives 0.012
    // s and 1048576 bytes. The run counts only with exit 0 and both words.
    const QList<QByteArray> words = run.output.simplified().split(' ');
    if (!run.ok || words.size() < 2)
        return result;
    result.ok = true;
    result.totalSeconds = words[0].toDouble();
    result.downloaded = qint64(words[1].toDouble());
    result.wallSeconds = run.wallSeconds;
    return result;
}

JobRun runJob(runner::RunInput input, bool stampEntries) {
    JobRun run;
    QElapsedTimer timer;
    timer.start();
    runner::PostRunJob job(std::move(input));
    QEventLoop loop;
    if (stampEntries) {
        // Straight on the job's thread; read only after the thread has ended.
        run.emitted.reserve(64);
        QObject::connect(&job, &runner::PostRunJob::logEntry, [&run](const QByteArray& entry) {
            run.emitted.emplace_back(entry.left(40), Clock::now());
        });
    }
    // With the loop as context, this counter runs on the loop's thread, unlike the stamping lambda
    // above.
    QObject::connect(&job, &runner::PostRunJob::logEntry, &loop,
                     [&run](const QByteArray&) { ++run.entries; });
    // finished() ends the loop, and only then is the result taken. The seconds include building
    // the job.
    QObject::connect(&job, &runner::PostRunJob::finished, &loop, [&] {
        run.finished = Clock::now();
        loop.quit();
    });
    run.started = Clock::now();
    job.start();
    loop.exec();
    run.result = job.takeResult();
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    return run;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// --- the loopback server ----------------------------------------------------

LoopbackServer::LoopbackServer(qint64 answerBytes) : answerBytes_(answerBytes), block_(MiB, '\0') {
    // Fills the block with 'a' to 'z' over and over, so byte 27 is 'b'.
    for (qsizetype i = 0; i < block_.size(); ++i)
        block_[i] = char('a' + i % 26);
    listen();
}

LoopbackServer::LoopbackServer(const QByteArray& answer)
    : answerBytes_(answer.size()), block_(answer) {
    listen();
}

// Port 0 lets the kernel pick a free port, and getsockname reads it back. On any failure it
// returns with port_ still 0 and no thread, and the destructor then closes only what opened.
void LoopbackServer::listen() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || stopFd_ < 0 ||
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serveLoop(); });
}

// The eventfd write wakes poll in serveLoop, which then returns. A connection in progress is
// served to its end first, bounded by the 30 s socket limits.
LoopbackServer::~LoopbackServer() {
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

QString LoopbackServer::url() const {
    return QStringLiteral("http://127.0.0.1:%1/post").arg(port_);
}

std::vector<LoopbackServer::Event> LoopbackServer::takeEvents() {
    const std::lock_guard<std::mutex> lock(eventsMutex_);
    return std::exchange(events_, {});
}

void LoopbackServer::note(Step step) {
    const Clock::time_point now = Clock::now();
    const std::lock_guard<std::mutex> lock(eventsMutex_);
    events_.push_back({step, now});
}

void LoopbackServer::serveLoop() {
    for (;;) {
        // The stop descriptor is checked before accepting, so connections still pending at stop
        // are never served. After an EINTR, revents are left zero and the loop polls again.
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
        note(Step::Accepted);
        // A client that stops talking must not hold the server forever.
        timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        serve(fd);
        ::close(fd);
    }
}

namespace {

bool sendAll(int fd, const char* data, qint64 size) {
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

} // namespace

// Drops a connection whose head passes 64 KiB without a blank line.
void LoopbackServer::serve(int fd) {
    // Large reads, so that taking in a large body never holds a client back.
    std::vector<char> buffer(256 * 1024);
    QByteArray head;
    qsizetype end = -1;
    while ((end = head.indexOf("\r\n\r\n")) < 0) {
        if (head.size() > 64 * 1024)
            return;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return;
        head.append(buffer.data(), n);
    }
    // Keeping the last field's CRLF lets indexOf("\r\n") find where Content-Length ends.
    // Lowercasing makes the match case-blind, and the leading CRLF skips the request line.
    const QByteArray fields = head.left(end + 2).toLower();
    qint64 bodyLeft = 0;
    const qsizetype at = fields.indexOf("\r\ncontent-length:");
    if (at >= 0) {
        const qsizetype from = at + qsizetype(sizeof "\r\ncontent-length:") - 1;
        bodyLeft = fields.mid(from, fields.indexOf("\r\n", from) - from).trimmed().toLongLong();
    }
    // Body bytes that came with the head are already taken. Content-Length 1000 with 300 bytes
    // past the blank line leaves 700, and without the field the count goes to zero or below, so
    // the body loop is skipped.
    bodyLeft -= head.size() - (end + 4);
    // curl waits for this before it sends a large body, as for any server.
    if (fields.contains("\r\nexpect: 100-continue")) {
        static const char Continue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!sendAll(fd, Continue, qint64(sizeof Continue) - 1))
            return;
    }
    while (bodyLeft > 0) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            return;
        bodyLeft -= n;
    }
    note(Step::RequestRead);
    // holdMs_ is read once, so a change made mid-request applies to the next one.
    if (const int holdMs = holdMs_)
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));

    const QByteArray answerHead = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                  "Content-Length: " +
                                  QByteArray::number(answerBytes_) +
                                  "\r\nConnection: close\r\n\r\n";
    if (!sendAll(fd, answerHead.constData(), answerHead.size()))
        return;
    // Sends in pieces of the block: 2.5 MiB from a 1 MiB block goes as 1, 1 and 0.5 MiB. With a
    // given answer, the block is the whole answer and goes in one piece.
    for (qint64 sent = 0; sent < answerBytes_;) {
        const qint64 piece = std::min<qint64>(block_.size(), answerBytes_ - sent);
        if (!sendAll(fd, block_.constData(), piece))
            return;
        sent += piece;
    }
    note(Step::Answered);
    // Wait for the client to close, so the connection ends without a reset.
    ::shutdown(fd, SHUT_WR);
    while (::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
    }
    note(Step::ClientClosed);
}

} // namespace bench
