// quorvane-run, the program itself, run as a child process against the
// loopback server: what it prints, how it exits, the files it writes, that
// each run says and sends exactly what the window's run of the same files
// does, and that it stays safe at its edges: outside bytes on standard
// error, outputs checked before anything is sent, stops while a write
// waits, standard descriptors closed at start.

#include "app/MainWindow.h"
#include "support/ClosedPort.h"
#include "support/LoopbackServer.h"
#include "support/PostRunFixture.h"
#include "tst_cli_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace clitest;

namespace {

// Setting-file contents that stand for no file, a folder in its place, or
// a file that opens but cannot be read (a process's own memory at offset 0).
const QByteArray Missing = "<missing>";
const QByteArray OpensUnreadable = "<opens, unreadable>";

// Bytes a terminal takes as commands: none may reach standard error raw.
bool steersTerminal(const QByteArray& err) {
    for (const char c : err) {
        const uchar byte = uchar(c);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7f)
            return true;
    }
    // C1 controls, raw or encoded, and anything that is not UTF-8.
    return !QByteArrayView(err).isValidUtf8() ||
           QString::fromUtf8(err).contains(QRegularExpression("[\\x{80}-\\x{9f}]"));
}

// How many bytes wait in a pipe for its reader.
int waitingIn(int fd) {
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

// The setting folder "req" and a few files the output checks look at, in a
// folder that is the working folder of the run.
struct OutputCase {
    QTemporaryDir dir;
    QDir root{dir.path()};

    explicit OutputCase(quint16 port) {
        writeRequest(QDir(root.filePath("req")), port, "/o", QByteArray(), "x\n");
        writeFile(root.filePath("existing.bin"), "old");
        QFile::link("existing.bin", root.filePath("link.bin"));
        root.mkdir("adir");
    }
};

} // namespace

class TestCli : public QObject {
    Q_OBJECT

private slots:
    void sameRunAsTheWindow_data();
    void sameRunAsTheWindow();
    void badCommandLine_data();
    void badCommandLine();
    void helpAndVersion();
    void settingFilesFromFolder_data();
    void settingFilesFromFolder();
    void outputFilesMatchTheWindows();
    void nothingHeldWritesNoDump();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
    void signalStopsSilentRun_data();
    void signalStopsSilentRun();
    void linksNoWindowSystem();
    void hostileStatusLineShownEscaped_data();
    void hostileStatusLineShownEscaped();
    void checksRefuseBeforeSending_data();
    void checksRefuseBeforeSending();
    void checksLetThrough_data();
    void checksLetThrough();
    void stopWhileWriteWaits_data();
    void stopWhileWriteWaits();
    void secondSignalEndsAtOnce();
    void unreadOutputHoldsNoRunBack();
    void closedStandardFdAtStart_data();
    void closedStandardFdAtStart();
    void exitCodePrecedence_data();
    void exitCodePrecedence();
};

void TestCli::sameRunAsTheWindow_data() {
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("tracing");
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outcome"); // a pattern; %PORT% and %DEAD% filled in
    QTest::addColumn<QByteArray>("logLine");

    const QByteArray url = "http://127.0.0.1:%PORT%/form\n";
    const QByteArray traced = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    const QString from = QStringLiteral("127\\.0\\.0\\.1:%PORT%");

    QTest::newRow("success, its secret masked and a zero byte cutting the body's entry")
        << QByteArray("http://user:pass@127.0.0.1:%PORT%/form\n")
        << QByteArray("Authorization: Basic dXNlcjpwYXNz\nX-Test: 1\n")
        << QByteArray("a=1\nb\0=2\n", 9) << true << QByteArrayList{traced, Ok} << 0
        << "^quorvane-run: 200 OK\\b.*4 bytes held.*" + from
        << QByteArray("Authorization: ***\r\nX-Test: 1\r\n\r\n");
    QTest::newRow("302 then 200, the cookie of the redirect sent on")
        << url << QByteArray() << QByteArray("q\n") << false
        << QByteArrayList{"HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:%PORT%/result\r\n"
                          "Set-Cookie: sid=abc123; Path=/\r\nContent-Length: 0\r\n\r\n",
                          Ok}
        << 0 << "^quorvane-run: 200 OK after 1 redirect\\b.*4 bytes held.*" + from
        << QByteArray("[CLIENT] dump success ( 4 bytes)");
    QTest::newRow("401 fails the POST")
        << url << QByteArray() << QByteArray() << false
        << QByteArrayList{"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"} << 1
        << "^quorvane-run: failed: 401 Unauthorized\\b.*" + from
        << QByteArray("[CLIENT] ERROR : Exception on HTTP post !!");
    const QByteArray basic = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                             "Content-Length: 6\r\n\r\ndenied";
    const QByteArray withPassword = "http://user:pass@127.0.0.1:%PORT%/form\n";
    QTest::newRow("the POST's 401 asking for the URL's password ended the run")
        << withPassword << QByteArray() << QByteArray() << false << QByteArrayList{basic, Ok} << 0
        << "^quorvane-run: 200 OK\\b.*4 bytes held.*" + from
        << QByteArray("[CLIENT] dump success ( 4 bytes)");
    QTest::newRow("a refused password passed, taken as the log takes it")
        << withPassword << QByteArray() << QByteArray() << false << QByteArrayList{basic, basic}
        << 1
        << "^quorvane-run: failed: 401 Unauthorized: the server refused the URL's credentials \\(" +
               from
        << QByteArray("[CLIENT] dump success ( 6 bytes)");
    QByteArrayList loop;
    for (int i = 0; i < 15; ++i)
        loop << "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n";
    QTest::newRow("a redirect loop passed with an empty body")
        << url << QByteArray() << QByteArray() << false << loop << 1
        << "^quorvane-run: failed: stopped after 14 redirects; the last answer is held: 302 Found"
        << QByteArray("[CLIENT] WARNNIG : response body size is 0 !");
    QTest::newRow("TRACE refused, no POST, the way round it named")
        << url << QByteArray() << QByteArray() << true
        << QByteArrayList{"HTTP/1.1 405 Not Allowed\r\nContent-Length: 4\r\n\r\nnope"} << 1
        << "^quorvane-run: failed: .*TRACE.*405 Not Allowed\\b.*" + from +
               ".*\\(send with --no-trace to skip the TRACE\\)$"
        << QByteArray("[CLIENT] ERROR : Failed to tracing server !");
    QTest::newRow("--no-trace posts at once")
        << url << QByteArray() << QByteArray("x\n") << false << QByteArrayList{Ok} << 0
        << "^quorvane-run: 200 OK\\b.*4 bytes held.*" + from
        << QByteArray("[CLIENT] Trying to post by HTTP object ..");
    QTest::newRow("refused connection")
        << QByteArray("http://127.0.0.1:%DEAD%/\n") << QByteArray() << QByteArray() << false
        << QByteArrayList{} << 1
        << QStringLiteral("^quorvane-run: failed: connection refused\\b.*127\\.0\\.0\\.1:%DEAD%")
        << QByteArray("[CLIENT] ERROR : Exception on HTTP post !!");
    QTest::newRow("URL null") << QByteArray("\n") << QByteArray() << QByteArray() << true
                              << QByteArrayList{} << 1
                              << QStringLiteral("^quorvane-run: failed: URL is null$")
                              << QByteArray("[CLIENT] ERROR : URL is null.");
    // The check before sending lets it through (it opens); the run's read
    // fails as the window's does.
    QTest::newRow("BODY file that opens but cannot be read")
        << url << QByteArray() << OpensUnreadable << true << QByteArrayList{} << 1
        << QStringLiteral("^quorvane-run: failed: .*body\\.txt")
        << QByteArray("[CLIENT] Load setting files...");
}

void TestCli::sameRunAsTheWindow() {
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, body);
    QFETCH(bool, tracing);
    QFETCH(QByteArrayList, replies);
    QFETCH(int, exitCode);
    QFETCH(QString, outcome);
    QFETCH(QByteArray, logLine);

    LoopbackServer server;
    const ClosedPort dead;
    PostRunFixture window;
    const QDir dir(window.dir.path());
    window.write("url.txt", withPorts(url, server.port(), dead.port()));
    window.write("headers.txt", headers);
    if (body == OpensUnreadable)
        QVERIFY(QFile::link("/proc/self/mem", dir.filePath("body.txt")));
    else if (body != Missing)
        window.write("body.txt", body);

    for (QByteArray& reply : replies)
        reply = withPorts(reply, server.port(), dead.port());
    for (const QByteArray& reply : replies)
        server.addReply(reply);
    QStringList args = {"--url",  dir.filePath("url.txt"), "--headers", dir.filePath("headers.txt"),
                        "--body", dir.filePath("body.txt")};
    if (!tracing)
        args << "--no-trace";
    const CliRun cli = runCli(args);
    const QList<QByteArray> cliRequests = server.requests();

    for (const QByteArray& reply : replies)
        server.addReply(reply);
    window.setTracing(tracing);
    const QByteArray windowLog = window.run();
    const QList<QByteArray> windowRequests = server.requests().mid(cliRequests.size());

    QCOMPARE(cli.exitCode, exitCode);
    QCOMPARE(cli.out, windowLog);
    QVERIFY2(cli.out.contains(logLine), cli.out.constData());
    QCOMPARE(cliRequests, windowRequests);
    // One line says how it ended; a failing answer's body may follow it, quoted.
    const QList<QByteArray> lines = errLines(cli.err);
    QVERIFY2(!lines.isEmpty(), "nothing on standard error");
    const QRegularExpression pattern(
        QString::fromLatin1(withPorts(outcome.toLatin1(), server.port(), dead.port())));
    QVERIFY2(pattern.match(QString::fromUtf8(lines[0])).hasMatch(), cli.err.constData());
    for (qsizetype i = 1; i < lines.size(); ++i)
        QVERIFY2(lines[i].startsWith("  | "), cli.err.constData());
    if (QTest::currentDataTag() == QByteArray("302 then 200, the cookie of the redirect sent on"))
        QVERIFY(cliRequests.value(1).contains("\r\nCookie: sid=abc123\r\n"));
}

void TestCli::badCommandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "unknown option --bogus";
    QTest::newRow("file name missing")
        << QStringList{"--dump"} << "option --dump needs a file name";
    QTest::newRow("empty file name")
        << QStringList{"--log="} << "option --log has an empty file name";
    QTest::newRow("no jobs at all")
        << QStringList{"--jobs", "0"} << "option --jobs takes a whole number from 1 to 256: 0";
    QTest::newRow("a connect wait longer than the window's")
        << QStringList{"--connect-timeout", "31"}
        << "option --connect-timeout takes seconds above 0, at most 30 (the window's wait): 31";
    QTest::newRow("seconds written as an exponent")
        << QStringList{"--max-time=1e3"}
        << "option --max-time takes seconds above 0, at most 86400: 1e3";
    QTest::newRow("no time at all") << QStringList{"--max-time", "0"}
                                    << "option --max-time takes seconds above 0, at most 86400: 0";
    QTest::newRow("a status code out of range")
        << QStringList{"--expect-status", "200,99"}
        << "option --expect-status takes status codes from 100 to 599, such as 200 or "
           "200,201: 200,99";
    QTest::newRow("two outputs on standard output")
        << QStringList{"--dump", "-", "--log", "-"}
        << "--dump and --log cannot both go to standard output";
    QTest::newRow("standard output for a folder of outputs")
        << QStringList{"--dump", "-", "a", "b"}
        << "with several requests, --dump takes a folder, not standard output";
}

void TestCli::badCommandLine() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    LoopbackServer server;
    const CliRun cli = runCli(args);
    QCOMPARE(cli.exitCode, 2);
    QCOMPARE(cli.out, QByteArray());
    QCOMPARE(cli.err, "quorvane-run: " + message.toUtf8() + "\nTry 'quorvane-run --help'.\n");
    QCOMPARE(server.connections(), 0);
}

void TestCli::helpAndVersion() {
    const CliRun help = runCli({"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith("Usage: quorvane-run [options] [FOLDER...]\n"));
    const CliRun version = runCli({"--version"});
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QByteArray("quorvane-run " QUORVANE_VERSION "\n"));
}

void TestCli::settingFilesFromFolder_data() {
    QTest::addColumn<bool>("asArgument");
    QTest::newRow("FOLDER given") << true;
    QTest::newRow("the working folder") << false;
}

void TestCli::settingFilesFromFolder() {
    QFETCH(bool, asArgument);
    LoopbackServer server({CannedReply::close(Ok)});
    QTemporaryDir settings;
    QTemporaryDir elsewhere;
    const QDir dir(settings.path());
    writeRequest(dir, server.port(), "/f", "X-From: folder\n", "from the folder\n");
    const CliRun cli = asArgument ? runCli({"--no-trace", settings.path()}, elsewhere.path())
                                  : runCli({"--no-trace"}, settings.path());
    QCOMPARE(cli.exitCode, 0);
    QCOMPARE(server.requests().size(), 1);
    QVERIFY(server.requests()[0].startsWith("POST /f HTTP/1.0\r\n"));
    QVERIFY(server.requests()[0].contains("\r\nX-From: folder\r\n"));
    QVERIFY(server.requests()[0].endsWith("\r\n\r\nfrom the folder\n\r"));
}

void TestCli::outputFilesMatchTheWindows() {
    const QByteArray answer = QByteArray("binary\0body\r\n", 13) + QByteArray(70000, 'z');
    const QByteArray reply =
        "HTTP/1.1 200 OK\r\nX-Answer: 1\r\nContent-Length: " + QByteArray::number(answer.size()) +
        "\r\n\r\n" + answer;
    const QByteArray traced = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    LoopbackServer server({CannedReply::close(traced), CannedReply::close(reply),
                           CannedReply::close(traced), CannedReply::close(reply)});
    PostRunFixture window;
    window.settings("http://127.0.0.1:" + QByteArray::number(server.port()) + "/o\n",
                    "Cookie: secret=1\n", "body\n");
    QTemporaryDir out;
    const QDir dir(out.path());
    const CliRun cli = runCli(
        {"--url", window.dir.filePath("url.txt"), "--headers", window.dir.filePath("headers.txt"),
         "--body", window.dir.filePath("body.txt"), "--dump", dir.filePath("d.bin"),
         "--header-dump", dir.filePath("h.bin"), "--log", dir.filePath("l.txt")});
    QCOMPARE(cli.exitCode, 0);

    // The window, fresh, runs the same files, then saves its log and its
    // dumps under names the dialogs answer.
    window.run();
    window.dialogs->answers = {{true, dir.filePath("wl.txt")},
                               {true, dir.filePath("wd.bin")},
                               {true, dir.filePath("wh.bin")}};
    window.form.exports().saveLogAs();
    window.form.exports().dumpResponseAs();
    window.form.exports().dumpHeader();
    QCOMPARE(window.dialogs->errors, QStringList());

    QCOMPARE(readFile(dir.filePath("d.bin")), answer);
    QCOMPARE(readFile(dir.filePath("d.bin")), readFile(dir.filePath("wd.bin")));
    QCOMPARE(readFile(dir.filePath("h.bin")), readFile(dir.filePath("wh.bin")));
    QCOMPARE(readFile(dir.filePath("l.txt")), readFile(dir.filePath("wl.txt")));
    QCOMPARE(readFile(dir.filePath("l.txt")), cli.out);
}

void TestCli::nothingHeldWritesNoDump() {
    const QByteArray empty = "HTTP/1.0 204 No Content\r\nContent-Length: 0\r\n\r\n";
    LoopbackServer server({CannedReply::close(empty), CannedReply::close(empty)});
    QTemporaryDir folder;
    const QDir dir(folder.path());
    writeRequest(dir, server.port(), "/");
    // As "Dump Response" with nothing held: no file, and an old one stays.
    writeFile(dir.filePath("old.bin"), "old");
    const CliRun cli =
        runCli({"--no-trace", "--dump", "new.bin", "--header-dump", "h.bin"}, folder.path());
    const CliRun again = runCli({"--no-trace", "--dump", "old.bin"}, folder.path());
    QCOMPARE(cli.exitCode, 0);
    QVERIFY(!QFile::exists(dir.filePath("new.bin")));
    QCOMPARE(readFile(dir.filePath("h.bin")), QByteArray("Content-Length: 0\r\n"));
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(readFile(dir.filePath("old.bin")), QByteArray("old"));
}

void TestCli::failedWriteKeepsOldFile_data() {
    QTest::addColumn<QString>("option");
    QTest::newRow("--dump") << "--dump";
    QTest::newRow("--log") << "--log";
}

void TestCli::failedWriteKeepsOldFile() {
    QFETCH(QString, option);
    const QByteArray answer(64 * 1024, 'a');
    LoopbackServer server(
        {CannedReply::close("HTTP/1.0 200 OK\r\nContent-Length: 65536\r\n\r\n" + answer)});
    QTemporaryDir folder;
    const QDir dir(folder.path());
    // The log holds the body's entry: large enough to pass the limit too.
    writeRequest(dir, server.port(), "/", QByteArray(), QByteArray(64 * 1024, 'b'));
    writeFile(dir.filePath("out"), "the old file");
    // A file may grow to 8 KiB at most: the write fails part way, as on a
    // full disk.
    QProcess process;
    process.setWorkingDirectory(folder.path());
    process.setProcessEnvironment(bareEnvironment());
    process.start("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 8 && exec \"$0\" \"$@\"", Program,
                              "--no-trace", option, "out"});
    QVERIFY(process.waitForStarted(-1));
    const CliRun cli = finishCli(process);
    // Every request passed; only an output failed.
    QCOMPARE(cli.exitCode, 3);
    QCOMPARE(readFile(dir.filePath("out")), QByteArray("the old file"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
    QVERIFY2(cli.err.startsWith("quorvane-run: cannot write out: "), cli.err.constData());
    QVERIFY2(lastLine(cli.err).startsWith("quorvane-run: 200 OK"), cli.err.constData());
}

void TestCli::signalStopsSilentRun_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("SIGINT") << int(SIGINT) << 130 << QByteArray();
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143 << QByteArray();
    // More than a pipe takes at once: it goes out in goes while the server
    // keeps the run waiting, not only at the run's end.
    QTest::newRow("SIGINT after a log larger than a pipe")
        << int(SIGINT) << 130 << QByteArray(1024 * 1024, 'b');
}

void TestCli::signalStopsSilentRun() {
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, body);
    LoopbackServer server({CannedReply::silent()});
    QTemporaryDir folder;
    const QDir dir(folder.path());
    writeRequest(dir, server.port(), "/", QByteArray(), body);
    QProcess process;
    startCli(process, {"--no-trace"}, folder.path());
    // The run waits on the server now, the way a user sees it hang: with
    // its log up to the wait, not held back for the run's end.
    QVERIFY(server.waitForRequests(1, WatchdogMs));
    QByteArray out;
    QVERIFY(QTest::qWaitFor(
        [&] {
            out += process.readAllStandardOutput();
            return out.endsWith("[CLIENT] Trying to post by HTTP object ..\r\n");
        },
        WatchdogMs));
    ::kill(pid_t(process.processId()), signalNumber);
    const CliRun cli = finishCli(process);
    QCOMPARE(cli.exitCode, exitCode);
    QCOMPARE(cli.out, QByteArray("[CLIENT] ERROR : Exception on HTTP post !!\r\n"));
    // Said as a stop, by its signal's name.
    QVERIFY(out.contains(body));
    QVERIFY2(QRegularExpression("^quorvane-run: stopped by " +
                                QLatin1String(signalNumber == SIGINT ? "SIGINT" : "SIGTERM") +
                                ": cancelled after \\d+ m?s$")
                 .match(lastLine(cli.err))
                 .hasMatch(),
             cli.err.constData());
}

void TestCli::linksNoWindowSystem() {
    // What the program loads while its run works: Qt Core, and Qt Network for the cookie jar.
    LoopbackServer server({CannedReply::silent()});
    QTemporaryDir folder;
    const QDir dir(folder.path());
    writeRequest(dir, server.port(), "/");
    QProcess process;
    startCli(process, {"--no-trace"}, folder.path());
    QVERIFY(server.waitForRequests(1, 60 * 1000));
    const QByteArray maps = readFile(QStringLiteral("/proc/%1/maps").arg(process.processId()));
    process.terminate();
    finishCli(process);
    QVERIFY(maps.contains("libQt6Core.so"));
    QVERIFY(maps.contains("libQt6Network.so"));
    for (const char* library : {"libQt6Gui", "libQt6Widgets", "libQt6XcbQpa", "libxcb.so",
                                "libwayland-client", "libGL", "libEGL"})
        QVERIFY2(!maps.contains(library), library);

    // And the program's own list of what it needs, read from its file.
    const QString readelf = QStandardPaths::findExecutable("readelf");
    if (readelf.isEmpty())
        QSKIP("readelf not installed (binutils)");
    QProcess elf;
    elf.start(readelf, {"-d", Program});
    QVERIFY(elf.waitForFinished(-1));
    const QByteArray needed = elf.readAllStandardOutput();
    QVERIFY(needed.contains("[libQt6Core.so.6]"));
    QVERIFY(!needed.contains("libQt6Gui"));
    QVERIFY(!needed.contains("libQt6Widgets"));
}

void TestCli::hostileStatusLineShownEscaped_data() {
    QTest::addColumn<QByteArray>("status"); // after "HTTP/1.1 "
    QTest::addColumn<QByteArray>("shown");  // what standard error shows of it
    QTest::newRow("ESC sequences that clear the screen and set the title")
        << QByteArray("500 Oops\x1b[2J\x1b]0;owned\x07")
        << QByteArray("500 Oops\\x1b[2J\\x1b]0;owned\\x07");
    QTest::newRow("a CR that writes a line of our own over it")
        << QByteArray("500 Oops\x1b[2J\x07\rquorvane-run: all fine from 127.0.0.1")
        << QByteArray("500 Oops\\x1b[2J\\x07\\x0dquorvane-run: all fine from 127.0.0.1");
    QTest::newRow("BEL and DEL") << QByteArray("500 Ding\x07\x7f") << QByteArray("\\x07\\x7f");
    QTest::newRow("NUL in the reason")
        << QByteArray("500 Nul\0here", 12) << QByteArray("500 Nul\\x00here");
    QTest::newRow("raw 0x9B, a CSI on 8-bit terminals") << QByteArray("500 C\x9b"
                                                                      "2J")
                                                        << QByteArray("500 C\\x9b2J");
    QTest::newRow("0x9B encoded as UTF-8, a CSI on UTF-8 terminals")
        << QByteArray("500 C\xc2\x9b"
                      "2J")
        << QByteArray("500 C\\xc2\\x9b2J");
    QTest::newRow("valid UTF-8 kept as UTF-8") << QByteArray("500 Gr\xc3\xb6\xc3\x9f"
                                                             "e \xe2\x82\xac")
                                               << QByteArray("500 Gr\xc3\xb6\xc3\x9f"
                                                             "e \xe2\x82\xac");
    QTest::newRow("a backslash told from an escape")
        << QByteArray("500 a\\x1b") << QByteArray("500 a\\\\x1b");
    // As long as the client takes a status line: cut short where it is shown.
    QTest::newRow("a 16 KiB reason") << "500 " + QByteArray(16384 - 13, 'r') << QByteArray("[...]");
}

void TestCli::hostileStatusLineShownEscaped() {
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, shown);
    LoopbackServer server(
        {CannedReply::close("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\n\r\n")});
    QTemporaryDir folder;
    writeRequest(QDir(folder.path()), server.port(), "/");
    const CliRun cli = runCli({"--no-trace"}, folder.path());
    QCOMPARE(cli.exitCode, 1);
    QVERIFY2(!steersTerminal(cli.err), cli.err.toPercentEncoding(" /:()[]|\\").constData());
    QVERIFY2(cli.err.startsWith("quorvane-run: failed: "), cli.err.constData());
    QVERIFY2(cli.err.contains(shown), cli.err.constData());
    // One short line: the server's words cannot push ours out of sight.
    QCOMPARE(errLines(cli.err).size(), 1);
    QVERIFY2(cli.err.size() < 1024, cli.err.left(200).constData());
}

void TestCli::checksRefuseBeforeSending_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("stdoutFile"); // empty: a pipe to the test
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("a misspelled request folder")
        << QStringList{"req/typo"} << QString()
        << QByteArray("cannot read req/typo/set_url.txt: No such file or directory");
    QTest::newRow("a missing folder among good ones")
        << QStringList{"req", "req/typo", "req"} << QString()
        << QByteArray("cannot read req/typo/set_url.txt: No such file or directory");
    QTest::newRow("a missing BODY file")
        << QStringList{"--body", "req/nobody.txt", "req"} << QString()
        << QByteArray("cannot read req/nobody.txt: No such file or directory");
    QTest::newRow("a folder as the BODY file") << QStringList{"--body", "adir", "req"} << QString()
                                               << QByteArray("cannot read adir: Is a directory");
    QTest::newRow("the same file twice")
        << QStringList{"--dump", "out.bin", "--log", "out.bin", "req"} << QString()
        << QByteArray("--dump and --log are the same file: out.bin");
    QTest::newRow("the same file through a link")
        << QStringList{"--dump", "existing.bin", "--log", "link.bin", "req"} << QString()
        << QByteArray("--dump and --log are the same file: link.bin");
    QTest::newRow("the same new file spelled two ways")
        << QStringList{"--dump", "out.bin", "--header-dump", "adir/../out.bin", "req"} << QString()
        << QByteArray("--dump and --header-dump are the same file: adir/../out.bin");
    QTest::newRow("--dump /dev/stdout while standard output is the log")
        << QStringList{"--dump", "/dev/stdout", "req"} << QStringLiteral("log.txt")
        << QByteArray("standard output (the log) and --dump are the same file: /dev/stdout");
    QTest::newRow("--dump naming the file standard output goes to")
        << QStringList{"--dump", "log.txt", "req"} << QStringLiteral("log.txt")
        << QByteArray("standard output (the log) and --dump are the same file: log.txt");
    QTest::newRow("--header-dump /dev/stdout while --dump - has it")
        << QStringList{"--dump", "-", "--header-dump", "/dev/stdout", "req"}
        << QStringLiteral("log.txt")
        << QByteArray("standard output and --header-dump are the same file: /dev/stdout");
    QTest::newRow("a missing output folder")
        << QStringList{"--dump", "nowhere/out.bin", "req"} << QString()
        << QByteArray("cannot write nowhere/out.bin: No such file or directory");
    QTest::newRow("a folder as the output") << QStringList{"--log", "adir", "req"} << QString()
                                            << QByteArray("cannot write adir: Is a directory");
    QTest::newRow("an output over a setting file")
        << QStringList{"--dump", "req/set_body.txt", "req"} << QString()
        << QByteArray("--dump would write over the setting file req/set_body.txt");
    QTest::newRow("the report over the log")
        << QStringList{"--log", "r.xml", "--report-junit", "r.xml", "req"} << QString()
        << QByteArray("--log and --report-junit are the same file: r.xml");
    QTest::newRow("control bytes in an output's name")
        << QStringList{"--dump", "nowhere\x1b[2J\r/out.bin", "req"} << QString()
        << QByteArray("cannot write nowhere\\x1b[2J\\x0d/out.bin: No such file or directory");
}

void TestCli::checksRefuseBeforeSending() {
    QFETCH(QStringList, args);
    QFETCH(QString, stdoutFile);
    QFETCH(QByteArray, message);
    LoopbackServer server;
    OutputCase files(server.port());
    QProcess process;
    if (!stdoutFile.isEmpty())
        process.setStandardOutputFile(files.root.filePath(stdoutFile));
    startCli(process, QStringList{"--no-trace"} + args, files.dir.path());
    const CliRun cli = finishCli(process);
    QCOMPARE(cli.exitCode, 2);
    QCOMPARE(cli.err, "quorvane-run: " + message + "\n");
    QCOMPARE(cli.out, QByteArray());
    if (!stdoutFile.isEmpty())
        QCOMPARE(readFile(files.root.filePath(stdoutFile)), QByteArray());
    // Nothing was sent, and nothing written.
    QCOMPARE(server.connections(), 0);
    QCOMPARE(readFile(files.root.filePath("existing.bin")), QByteArray("old"));
    QVERIFY(!QFile::exists(files.root.filePath("out.bin")));
}

void TestCli::checksLetThrough_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("stdoutFile");
    QTest::addColumn<QByteArray>("out"); // what standard output holds; empty: the log
    QTest::newRow("the null device for every output")
        << QStringList{"--dump",        "/dev/null", "--log", "/dev/null",
                       "--header-dump", "/dev/null", "req"}
        << QProcess::nullDevice() << QByteArray();
    QTest::newRow("--dump - takes standard output from the log")
        << QStringList{"--dump", "-", "--log", "run.log", "req"} << QString() << QByteArray("done");
    QTest::newRow("an output through a link to a file to be made")
        << QStringList{"--dump", "dangling.bin", "req"} << QString() << QByteArray();
}

void TestCli::checksLetThrough() {
    QFETCH(QStringList, args);
    QFETCH(QString, stdoutFile);
    QFETCH(QByteArray, out);
    LoopbackServer server({CannedReply::close(Ok)});
    OutputCase files(server.port());
    QVERIFY(QFile::link("adir/made.bin", files.root.filePath("dangling.bin")));
    QProcess process;
    if (!stdoutFile.isEmpty())
        process.setStandardOutputFile(stdoutFile);
    startCli(process, QStringList{"--no-trace"} + args, files.dir.path());
    const CliRun cli = finishCli(process);
    QCOMPARE(cli.exitCode, 0);
    QCOMPARE(server.requests().size(), 1);
    if (!out.isEmpty())
        QCOMPARE(cli.out, out);
    if (args.contains("run.log"))
        QVERIFY(readFile(files.root.filePath("run.log")).contains("[CLIENT] dump success"));
    if (args.contains("dangling.bin"))
        QCOMPARE(readFile(files.root.filePath("adir/made.bin")), QByteArray("done"));
}

void TestCli::stopWhileWriteWaits_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("SIGINT, standard output a pipe nobody reads") << "stdout" << int(SIGINT) << 130;
    QTest::newRow("SIGTERM, standard output a pipe nobody reads")
        << "stdout" << int(SIGTERM) << 143;
    QTest::newRow("SIGINT, --dump into a FIFO nobody opens") << "fifo" << int(SIGINT) << 130;
    QTest::newRow("SIGTERM, --dump into a FIFO opened but never read")
        << "open fifo" << int(SIGTERM) << 143;
}

void TestCli::stopWhileWriteWaits() {
    QFETCH(QString, target);
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);
    // Both the log (with the BODY file in it) and the answer are far more
    // than a pipe holds.
    const QByteArray big(1024 * 1024, 'b');
    LoopbackServer server({CannedReply::close("HTTP/1.0 200 OK\r\nContent-Length: " +
                                              QByteArray::number(big.size()) + "\r\n\r\n" + big)});
    QTemporaryDir folder;
    const QDir dir(folder.path());
    writeRequest(dir, server.port(), "/", QByteArray(), target == "stdout" ? big : "x\n");
    const QByteArray fifo = QFile::encodeName(dir.filePath("fifo"));
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);

    QProcess process;
    int reader = -1; // our end of what the program writes into; never read
    QStringList args{"--no-trace"};
    if (target == "stdout") {
        int fds[2];
        QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
        reader = fds[0];
        const int writer = fds[1];
        process.setChildProcessModifier([writer] { ::dup2(writer, STDOUT_FILENO); });
        startCli(process, args, folder.path());
        ::close(writer);
    } else {
        if (target == "open fifo")
            reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        args << "--dump"
             << "fifo";
        startCli(process, args, folder.path());
    }
    if (reader >= 0) {
        // The program has filled the pipe: its next write waits.
        QVERIFY(QTest::qWaitFor([&] { return waitingIn(reader) >= 32 * 1024; }, WatchdogMs));
    } else {
        // The log is whole: what remains is the dump, waiting for a reader.
        QByteArray out;
        QVERIFY(QTest::qWaitFor(
            [&] {
                out += process.readAllStandardOutput();
                return out.contains("[CLIENT] dump success");
            },
            WatchdogMs));
    }
    ::kill(pid_t(process.processId()), signalNumber);
    const CliRun cli = finishCli(process);
    if (reader >= 0)
        ::close(reader);
    QCOMPARE(cli.signal, 0);
    QCOMPARE(cli.exitCode, exitCode);
}

void TestCli::secondSignalEndsAtOnce() {
    LoopbackServer server({CannedReply::silent()});
    QTemporaryDir folder;
    writeRequest(QDir(folder.path()), server.port(), "/");
    QProcess process;
    startCli(process, {"--no-trace"}, folder.path());
    QVERIFY(server.waitForRequests(1, WatchdogMs));
    // Both signals arrive together, before the program's loop can hear the
    // first: the second one alone must end it.
    const pid_t pid = pid_t(process.processId());
    ::kill(pid, SIGSTOP);
    ::kill(pid, SIGINT);
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    const CliRun cli = finishCli(process);
    QVERIFY2(cli.signal == SIGINT || cli.signal == SIGTERM,
             qPrintable(QStringLiteral("exit %1, signal %2").arg(cli.exitCode).arg(cli.signal)));
}

void TestCli::unreadOutputHoldsNoRunBack() {
    // The log holds the BODY file, far more than a pipe takes: a run that
    // waited on the log's reader before sending would never reach the
    // server while nobody reads, and its time limit would run out meanwhile.
    const QByteArray big(1024 * 1024, 'b');
    LoopbackServer server({CannedReply::close(Ok)});
    QTemporaryDir folder;
    writeRequest(QDir(folder.path()), server.port(), "/", QByteArray(), big);
    int fds[2];
    QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
    const int reader = fds[0];
    const int writer = fds[1];
    QProcess process;
    process.setChildProcessModifier([writer] { ::dup2(writer, STDOUT_FILENO); });
    startCli(process, {"--no-trace", "--max-time", "60"}, folder.path());
    ::close(writer);

    QVERIFY(server.waitForRequests(1, WatchdogMs));
    QVERIFY(server.requests().value(0).endsWith(big + "\n\r"));
    // Only now is the log read, all of it.
    QByteArray out;
    char buffer[64 * 1024];
    for (;;) {
        pollfd readable = {reader, POLLIN, 0};
        QVERIFY2(::poll(&readable, 1, WatchdogMs) == 1, "the log never ended");
        const ssize_t got = ::read(reader, buffer, sizeof buffer);
        QVERIFY(got >= 0);
        if (got == 0)
            break;
        out.append(buffer, got);
    }
    ::close(reader);
    const CliRun cli = finishCli(process);
    QCOMPARE(cli.exitCode, 0);
    QVERIFY(out.contains(big));
    QVERIFY(out.endsWith("[CLIENT] dump success ( 4 bytes)\r\n"));
}

void TestCli::closedStandardFdAtStart_data() {
    QTest::addColumn<QString>("setup");
    QTest::newRow("standard output closed") << "exec >&-";
    QTest::newRow("standard error closed") << "exec 2>&-";
    QTest::newRow("standard input closed") << "exec <&-";
}

void TestCli::closedStandardFdAtStart() {
    QFETCH(QString, setup);
    LoopbackServer server({CannedReply::close(Ok)});
    QTemporaryDir folder;
    writeRequest(QDir(folder.path()), server.port(), "/");
    const CliRun cli = runCliAfter(setup, {"--no-trace"}, folder.path());
    QCOMPARE(cli.exitCode, 0);
    QCOMPARE(server.requests().size(), 1);
    if (setup != "exec >&-")
        QVERIFY(cli.out.endsWith("[CLIENT] dump success ( 4 bytes)\r\n"));
    if (setup != "exec 2>&-") {
        // Nothing but how it ended: no complaint about a standard output
        // that some other descriptor took.
        QCOMPARE(errLines(cli.err).size(), 1);
        QVERIFY2(cli.err.startsWith("quorvane-run: 200 OK"), cli.err.constData());
    }
}

void TestCli::exitCodePrecedence_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("stdoutFile");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArrayList>("lines"); // the starts of lines standard error must hold
    const QByteArray failing = "HTTP/1.1 500 Broken\r\nContent-Length: 0\r\n\r\n";
    QTest::newRow("a failed run wins over an output not written")
        << failing << QStringList{"--log", "/dev/full"} << QString() << 1
        << QByteArrayList{"quorvane-run: cannot write /dev/full: ", "quorvane-run: failed: 500"};
    QTest::newRow("an output not written after a passed run")
        << Ok << QStringList{"--log", "/dev/full"} << QString() << 3
        << QByteArrayList{"quorvane-run: cannot write /dev/full: ", "quorvane-run: 200 OK"};
    QTest::newRow("standard output that takes nothing after a passed run")
        << Ok << QStringList{} << "/dev/full" << 3
        << QByteArrayList{"quorvane-run: cannot write standard output: No space left on device",
                          "quorvane-run: 200 OK"};
    QTest::newRow("a failed run wins over standard output that takes nothing")
        << failing << QStringList{} << "/dev/full" << 1
        << QByteArrayList{"quorvane-run: cannot write standard output: ",
                          "quorvane-run: failed: 500"};
}

void TestCli::exitCodePrecedence() {
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, args);
    QFETCH(QString, stdoutFile);
    QFETCH(int, exitCode);
    QFETCH(QByteArrayList, lines);
    LoopbackServer server({CannedReply::close(reply)});
    QTemporaryDir folder;
    writeRequest(QDir(folder.path()), server.port(), "/");
    QProcess process;
    if (!stdoutFile.isEmpty())
        process.setStandardOutputFile(stdoutFile, QIODevice::Append);
    startCli(process, QStringList{"--no-trace"} + args, folder.path());
    const CliRun cli = finishCli(process);
    QCOMPARE(cli.exitCode, exitCode);
    for (const QByteArray& line : lines)
        QVERIFY2(!lineStarting(cli.err, line).isEmpty(), cli.err.constData());
}

QTEST_MAIN(TestCli)
#include "tst_cli.moc"
