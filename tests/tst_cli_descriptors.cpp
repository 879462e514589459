// quorvane-run and the files behind its descriptors: standard error is never
// replaced by an output, a setting file that is no regular file is refused
// before anything is sent, a file that cannot be opened or written says the
// system's reason, an expected answer is dumped like a taken one, a failing
// answer's head is written as it came, and a terminal on standard output is
// never steered by what the log carries.

#include "runner/PostRunJob.h"
#include "runner/RunOutcome.h"
#include "support/LoopbackServer.h"
#include "tst_cli_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

using namespace clitest;

namespace {

QByteArray reply(const QByteArray& statusLine, const QByteArray& fields, const QByteArray& body) {
    return statusLine + "\r\n" + fields + "Content-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// A listening Unix socket at `path`, closed with the test.
class UnixSocket {
public:
    explicit UnixSocket(const QString& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (fd_ < 0 || size_t(name.size()) >= sizeof address.sun_path)
            qFatal("cannot make a socket");
        std::copy(name.begin(), name.end(), address.sun_path);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 1) != 0)
            qFatal("cannot bind a socket at %s", name.constData());
    }
    ~UnixSocket() { ::close(fd_); }
    UnixSocket(const UnixSocket&) = delete;
    UnixSocket& operator=(const UnixSocket&) = delete;

private:
    int fd_;
};

// A pseudo-terminal in raw mode: what is written to its terminal end
// arrives at the other end byte for byte, no line end turned into another.
class PseudoTerminal {
public:
    PseudoTerminal() : master_(::posix_openpt(O_RDWR | O_NOCTTY)) {
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            qFatal("cannot open a pseudo-terminal");
        name_ = QString::fromLocal8Bit(::ptsname(master_));
        // Held open here too, so its bytes stay readable once the program ends.
        terminal_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        termios mode{};
        if (terminal_ < 0 || ::tcgetattr(terminal_, &mode) != 0)
            qFatal("cannot open the pseudo-terminal's terminal end");
        ::cfmakeraw(&mode);
        ::tcsetattr(terminal_, TCSANOW, &mode);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~PseudoTerminal() {
        ::close(terminal_);
        ::close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    QString name() const { return name_; }

    // Everything written to the terminal so far.
    QByteArray readAll() {
        QByteArray bytes;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got > 0)
                bytes.append(buffer, got);
            else if (got < 0 && errno == EINTR)
                continue;
            else
                return bytes;
        }
    }

private:
    int master_;
    int terminal_ = -1;
    QString name_;
};

// The process's descriptors held at the number in use now: until restored,
// every new file fails to open with EMFILE.
class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowestFree = ::fcntl(STDIN_FILENO, F_DUPFD, 0);
        ::close(lowestFree);
        rlimit lowered = saved_;
        lowered.rlim_cur = rlim_t(lowestFree);
        if (lowestFree < 0 || ::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            qFatal("cannot lower the descriptor limit");
    }
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

private:
    rlimit saved_{};
};

} // namespace

class TestCliDescriptors : public QObject {
    Q_OBJECT

private slots:
    void outputOverStandardErrorRefused_data();
    void outputOverStandardErrorRefused();
    void outputIntoStandardErrorInPlace();
    void settingFileNotRegularRefused_data();
    void settingFileNotRegularRefused();
    void settingFileOpenFailureSaysWhy();
    void fullDiskSaysWhy_data();
    void fullDiskSaysWhy();
    void expectedAnswerDumped_data();
    void expectedAnswerDumped();
    void errorDumpKeepsTheHead_data();
    void errorDumpKeepsTheHead();
    void terminalNotSteered_data();
    void terminalNotSteered();
};

// Standard error sent to a file by the shell: an output naming that file
// would replace it, and the line saying how the run ended would go to the
// file replaced. Refused before sending; the file keeps the reason.
void TestCliDescriptors::outputOverStandardErrorRefused_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("errFile");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("--dump /dev/stderr")
        << "exec 2>err.txt" << QStringList{"--dump", "/dev/stderr"} << "err.txt"
        << QByteArray("standard error and --dump are the same file: /dev/stderr");
    QTest::newRow("--log naming the file standard error goes to")
        << "exec 2>err.txt" << QStringList{"--log", "err.txt"} << "err.txt"
        << QByteArray("standard error and --log are the same file: err.txt");
    QTest::newRow("--report-junit through /proc/self/fd/2, appended to")
        << "exec 2>>err.txt" << QStringList{"--report-junit", "/proc/self/fd/2"} << "err.txt"
        << QByteArray("standard error and --report-junit are the same file: /proc/self/fd/2");
    QTest::newRow("--error-dump /dev/stderr")
        << "exec 2>err.txt" << QStringList{"--error-dump", "/dev/stderr"} << "err.txt"
        << QByteArray("standard error and --error-dump are the same file: /dev/stderr");
    QTest::newRow("standard output and error on one file: said once, as standard output")
        << "exec >all.txt 2>&1" << QStringList{"--header-dump", "all.txt"} << "all.txt"
        << QByteArray("standard output (the log) and --header-dump are the same file: all.txt");
}

void TestCliDescriptors::outputOverStandardErrorRefused() {
    QFETCH(QString, setup);
    QFETCH(QStringList, args);
    QFETCH(QString, errFile);
    QFETCH(QByteArray, message);
    LoopbackServer server({CannedReply::close(Ok)});
    QTemporaryDir folder;
    const QDir dir(folder.path());
    writeRequest(dir, server.port(), "/");
    const CliRun cli = runCliAfter(setup, QStringList{"--no-trace"} + args, folder.path());
    QCOMPARE(cli.exitCode, 2);
    QCOMPARE(readFile(dir.filePath(errFile)), "quorvane-run: " + message + "\n");
    QCOMPARE(server.connections(), 0);
}

// Standard error that is a pipe or the null device is written in place:
// the body goes beside the lines, and the line saying how it ended follows.
void TestCliDescriptors::outputIntoStandardErrorInPlace() {
    LoopbackServer server({CannedReply::close(Ok)});
    QTemporaryDir folder;
    writeRequest(QDir(folder.path()), server.port(), "/");
    const CliRun cli = runCli({"--no-trace", "--dump", "/dev/stderr"}, folder.path());
    QCOMPARE(cli.exitCode, 0);
    // The body as it came, no line end of its own, then the line.
    QVERIFY2(cli.err.startsWith("donequorvane-run: 200 OK"), cli.err.constData());
    QCOMPARE(errLines(cli.err).size(), 1);

    LoopbackServer again({CannedReply::close(Ok)});
    writeRequest(QDir(folder.path()), again.port(), "/");
    const CliRun quiet =
        runCliAfter("exec 2>/dev/null", {"--no-trace", "--dump", "/dev/stderr"}, folder.path());
    QCOMPARE(quiet.exitCode, 0);
    QCOMPARE(again.connections(), 1);
}

// A pipe waits on a writer and a device never ends: neither is read as a
// setting file, and the check says so before a connection is made.
void TestCliDescriptors::settingFileNotRegularRefused_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("a named pipe as the BODY file")
        << QStringList{"--body", "pipe", "req"}
        << QByteArray("cannot read pipe: a named pipe, not a regular file");
    QTest::newRow("a named pipe as the folder's set_url.txt")
        << QStringList{"piped"}
        << QByteArray("cannot read piped/set_url.txt: a named pipe, not a regular file");
    QTest::newRow("/dev/zero as the BODY file")
        << QStringList{"--body", "/dev/zero", "req"}
        << QByteArray("cannot read /dev/zero: a device, not a regular file");
    QTest::newRow("a terminal device as the HEADER file")
        << QStringList{"--headers", "/dev/tty", "req"}
        << QByteArray("cannot read /dev/tty: a device, not a regular file");
    QTest::newRow("a socket as the URL file")
        << QStringList{"--url", "sock", "req"}
        << QByteArray("cannot read sock: a socket, not a regular file");
}

void TestCliDescriptors::settingFileNotRegularRefused() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, message);
    LoopbackServer server({CannedReply::close(Ok)});
    QTemporaryDir folder;
    const QDir dir(folder.path());
    writeRequest(QDir(dir.filePath("req")), server.port(), "/");
    writeRequest(QDir(dir.filePath("piped")), server.port(), "/");
    QFile::remove(dir.filePath("piped/set_url.txt"));
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("piped/set_url.txt")).constData(), 0600), 0);
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0600), 0);
    const UnixSocket socket(dir.filePath("sock"));
    const CliRun cli = runCli(QStringList{"--no-trace"} + args, folder.path());
    QCOMPARE(cli.exitCode, 2);
    QCOMPARE(cli.err, "quorvane-run: " + message + "\n");
    QCOMPARE(server.connections(), 0);
}

// Every descriptor the process may have in use: the run's setting file
// cannot be opened, and the outcome says why, as the system does.
void TestCliDescriptors::settingFileOpenFailureSaysWhy() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers' own checks open a pipe to probe memory; with no
    // descriptor free they report a fault of their own. The plain build runs it.
    QSKIP("the sanitizers need free descriptors for their own checks");
#endif
    QTemporaryDir folder;
    const QDir dir(folder.path());
    writeRequest(dir, 9, "/");
    runner::RunInput input;
    input.urlPath = dir.filePath("set_url.txt");
    input.headerPath = dir.filePath("set_headers.txt");
    input.bodyPath = dir.filePath("set_body.txt");
    runner::PostRunJob job(std::move(input));
    runner::RunResult result;
    {
        const NoFreeDescriptors full;
        job.start();
        result = job.takeResult();
    }
    QCOMPARE(result.outcome.reason, runner::RunOutcome::Reason::SettingFileUnreadable);
    QCOMPARE(runner::outcomeLine(result.outcome).text(),
             QStringLiteral("could not read set_url.txt: Too many open files"));
}

// /dev/full takes no byte, as a full disk: the line names the system's
// reason, not a fixed text.
void TestCliDescriptors::fullDiskSaysWhy_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("exitCode");
    const QByteArray failing = reply("HTTP/1.1 500 Broken", "", "oops");
    QTest::newRow("--dump") << Ok << "--dump" << 3;
    QTest::newRow("--header-dump") << Ok << "--header-dump" << 3;
    QTest::newRow("--log") << Ok << "--log" << 3;
    QTest::newRow("--report-junit") << Ok << "--report-junit" << 3;
    QTest::newRow("--error-dump") << failing << "--error-dump" << 1;
}

void TestCliDescriptors::fullDiskSaysWhy() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, option);
    QFETCH(int, exitCode);
    LoopbackServer server({CannedReply::close(answer)});
    QTemporaryDir folder;
    writeRequest(QDir(folder.path()), server.port(), "/");
    const CliRun cli = runCli({"--no-trace", option, "/dev/full"}, folder.path());
    QCOMPARE(cli.exitCode, exitCode);
    QVERIFY2(
        errLines(cli.err).contains("quorvane-run: cannot write /dev/full: No space left on device"),
        cli.err.constData());
}

// An answer --expect-status lets pass is the answer taken, whatever its
// code: its body and header are dumped as a 200's would be.
void TestCliDescriptors::expectedAnswerDumped_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("body");   // null: no file written
    QTest::addColumn<QByteArray>("header"); // null: no file written
    const QByteArray notFound = reply("HTTP/1.1 404 Not Found", "Server: t\r\n", "no such order");
    const QStringList errorDump{"--error-dump", "answer.http"};
    QTest::newRow("an expected 404: body to --dump, header to --header-dump")
        << notFound << QStringList{"--expect-status", "404"} + errorDump << 0
        << QByteArray("no such order") << QByteArray("Server: t\r\nContent-Length: 13\r\n");
    QByteArray large;
    for (int i = 0; large.size() < 100 * 1024; ++i)
        large += "row " + QByteArray::number(i) + "\n";
    QTest::newRow("an expected 410 of 100 KiB: all of it, past what a failure keeps to show")
        << reply("HTTP/1.1 410 Gone", "", large) << QStringList{"--expect-status", "200,410"} << 0
        << large << "Content-Length: " + QByteArray::number(large.size()) + "\r\n";
    QTest::newRow("a 404 not expected: nothing held, nothing dumped")
        << notFound << errorDump << 1 << QByteArray() << QByteArray();
    QTest::newRow("a 404 when 200 is expected: nothing held, nothing dumped")
        << notFound << QStringList{"--expect-status", "200"} + errorDump << 1 << QByteArray()
        << QByteArray();
}

void TestCliDescriptors::expectedAnswerDumped() {
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, header);
    LoopbackServer server({CannedReply::close(answer)});
    QTemporaryDir folder;
    const QDir dir(folder.path());
    writeRequest(dir, server.port(), "/");
    const CliRun cli = runCli(
        QStringList{"--no-trace", "--dump", "body.bin", "--header-dump", "header.txt"} + args,
        folder.path());
    QCOMPARE(cli.exitCode, exitCode);
    for (const auto& [name, expected] :
         {std::pair{"body.bin", body}, std::pair{"header.txt", header}}) {
        if (expected.isNull())
            QVERIFY2(!QFile::exists(dir.filePath(name)), name);
        else
            QCOMPARE(readFile(dir.filePath(name)), expected);
    }
    // The answer the run failed on is written whole, passed or not.
    if (args.contains("--error-dump"))
        QCOMPARE(readFile(dir.filePath("answer.http")), answer);
}

// The failing answer goes to --error-dump as it came, head included: a
// head whose lines end in LF alone is not made CR LF.
void TestCliDescriptors::errorDumpKeepsTheHead_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("bare LF line ends")
        << QByteArray("HTTP/1.1 500 Broken\nServer: t\nContent-Length: 4\n\noops");
    QTest::newRow("LF and CR LF mixed")
        << QByteArray("HTTP/1.1 503 Busy\r\nRetry-After: 5\nContent-Length: 4\r\n\noops");
    QTest::newRow("a field folded over two lines")
        << QByteArray("HTTP/1.1 400 Bad\r\nX-Long: a\r\n  b\r\nContent-Length: 0\r\n\r\n");
}

void TestCliDescriptors::errorDumpKeepsTheHead() {
    QFETCH(QByteArray, answer);
    LoopbackServer server({CannedReply::close(answer)});
    QTemporaryDir folder;
    const QDir dir(folder.path());
    writeRequest(dir, server.port(), "/");
    const CliRun cli = runCli({"--no-trace", "--error-dump", "answer.http"}, folder.path());
    QCOMPARE(cli.exitCode, 1);
    QCOMPARE(readFile(dir.filePath("answer.http")), answer);
}

// A passing answer with an escape sequence in a field: a terminal on
// standard output shows it as text, lines still ending where they did; a
// pipe gets the log's exact bytes.
void TestCliDescriptors::terminalNotSteered_data() {
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QByteArrayList>("held"); // pieces standard output holds
    QTest::newRow("a terminal: escaped, line by line")
        << true
        << QByteArrayList{"\r\nX-Title: \\x1b[2J\\x1b]0;owned\\x07 \\x9b\\\\\r\n",
                          "Adding body __\r\nline one\n\rline two\n\r\r\n",
                          "[CLIENT] dump success ( 4 bytes)\r\n"};
    QTest::newRow("a pipe: the exact bytes")
        << false
        << QByteArrayList{"\r\nX-Title: \x1b[2J\x1b]0;owned\x07 \x9b\\\r\n",
                          "Adding body __\r\nline one\n\rline two\n\r\r\n",
                          "[CLIENT] dump success ( 4 bytes)\r\n"};
}

void TestCliDescriptors::terminalNotSteered() {
    QFETCH(bool, terminal);
    QFETCH(QByteArrayList, held);
    LoopbackServer server({CannedReply::close(
        reply("HTTP/1.1 200 OK", "X-Title: \x1b[2J\x1b]0;owned\x07 \x9b\\\r\n", "done"))});
    QTemporaryDir folder;
    writeRequest(QDir(folder.path()), server.port(), "/", QByteArray(), "line one\nline two\n");
    PseudoTerminal pty;
    const QString setup = terminal ? "exec >" + pty.name() : QStringLiteral(":");
    const CliRun cli = runCliAfter(setup, {"--no-trace"}, folder.path());
    QCOMPARE(cli.exitCode, 0);
    const QByteArray out = terminal ? pty.readAll() : cli.out;
    if (terminal)
        QVERIFY(!out.contains('\x1b'));
    for (const QByteArray& piece : held)
        QVERIFY2(out.contains(piece), out.toPercentEncoding(" /:()[]|\\_.").constData());
    QVERIFY(out.endsWith(held.last()));
}

QTEST_MAIN(TestCliDescriptors)
#include "tst_cli_descriptors.moc"
