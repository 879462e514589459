// quorvane-run, the program itself, run as a child process against the
// loopback server: what it prints, how it exits, the files it writes, and
// that each run says and sends exactly what the window's run of the same
// files does.

#include "app/MainWindow.h"
#include "support/ClosedPort.h"
#include "support/LoopbackServer.h"
#include "support/PostRunFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

const QString Program = QStringLiteral(QUORVANE_RUN_PROGRAM);

struct CliRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// No window system of any kind: the program must not need one.
QProcessEnvironment bareEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

void startCli(QProcess& process, const QStringList& args, const QString& folder = QString()) {
    process.setProcessEnvironment(bareEnvironment());
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(Program, args);
    if (!process.waitForStarted(-1))
        qFatal("cannot start %s", qPrintable(Program));
}

CliRun finishCli(QProcess& process) {
    process.waitForFinished(-1);
    CliRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

CliRun runCli(const QStringList& args, const QString& folder = QString()) {
    QProcess process;
    startCli(process, args, folder);
    return finishCli(process);
}

QByteArray withPorts(QByteArray text, quint16 port, quint16 dead) {
    return text.replace("%PORT%", QByteArray::number(port))
        .replace("%DEAD%", QByteArray::number(dead));
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(unreadable)";
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The three setting files of a request in `dir`, under the names the
// program looks for when given no others.
void writeRequest(const QDir& dir, quint16 port, const QByteArray& path,
                  const QByteArray& headers = QByteArray(), const QByteArray& body = QByteArray()) {
    writeFile(dir.filePath("set_url.txt"),
              "http://127.0.0.1:" + QByteArray::number(port) + path + "\n");
    writeFile(dir.filePath("set_headers.txt"), headers);
    writeFile(dir.filePath("set_body.txt"), body);
}

// The last line the program wrote to standard error, without its line end.
QString lastLine(const QByteArray& err) {
    const QList<QByteArray> lines = err.trimmed().split('\n');
    return QString::fromLocal8Bit(lines.last());
}

const QByteArray Ok = "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\ndone";

// Setting-file contents that stand for no file, or a folder in its place.
const QByteArray Missing = "<missing>";
const QByteArray Folder = "<folder>";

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
    const QString in = QStringLiteral(" in \\d+ m?s");

    QTest::newRow("success, its secret masked and a zero byte cutting the body's entry")
        << QByteArray("http://user:pass@127.0.0.1:%PORT%/form\n")
        << QByteArray("Authorization: Basic dXNlcjpwYXNz\nX-Test: 1\n")
        << QByteArray("a=1\nb\0=2\n", 9) << true << QByteArrayList{traced, Ok} << 0
        << "^quorvane-run: HTTP/1\\.0 200 OK from 127\\.0\\.0\\.1:%PORT%" + in + ", 4 bytes held$"
        << QByteArray("Authorization: ***\r\nX-Test: 1\r\n\r\n");
    QTest::newRow("302 then 200, the cookie of the redirect sent on")
        << url << QByteArray() << QByteArray("q\n") << false
        << QByteArrayList{"HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:%PORT%/result\r\n"
                          "Set-Cookie: sid=abc123; Path=/\r\nContent-Length: 0\r\n\r\n",
                          Ok}
        << 0
        << "^quorvane-run: HTTP/1\\.0 200 OK from 127\\.0\\.0\\.1:%PORT% after 1 redirect" + in +
               ", 4 bytes held$"
        << QByteArray("[CLIENT] dump success ( 4 bytes)");
    QTest::newRow("401 fails the POST")
        << url << QByteArray() << QByteArray() << false
        << QByteArrayList{"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"} << 1
        << "^quorvane-run: failed: HTTP/1\\.1 401 Unauthorized from 127\\.0\\.0\\.1:%PORT%" + in +
               "$"
        << QByteArray("[CLIENT] ERROR : Exception on HTTP post !!");
    QTest::newRow("TRACE refused, no POST")
        << url << QByteArray() << QByteArray() << true
        << QByteArrayList{"HTTP/1.1 405 Not Allowed\r\nContent-Length: 4\r\n\r\nnope"} << 1
        << QStringLiteral("^quorvane-run: failed: the TRACE was answered HTTP/1\\.1 405 Not "
                          "Allowed by 127\\.0\\.0\\.1:%PORT%$")
        << QByteArray("[CLIENT] ERROR : Failed to tracing server !");
    QTest::newRow("--no-trace posts at once")
        << url << QByteArray() << QByteArray("x\n") << false << QByteArrayList{Ok} << 0
        << "^quorvane-run: HTTP/1\\.0 200 OK from 127\\.0\\.0\\.1:%PORT%" + in + ", 4 bytes held$"
        << QByteArray("[CLIENT] Trying to post by HTTP object ..");
    QTest::newRow("refused connection")
        << QByteArray("http://127.0.0.1:%DEAD%/\n") << QByteArray() << QByteArray() << false
        << QByteArrayList{} << 1
        << QStringLiteral("^quorvane-run: failed: connection refused by 127\\.0\\.0\\.1:%DEAD%$")
        << QByteArray("[CLIENT] ERROR : Exception on HTTP post !!");
    QTest::newRow("URL null") << QByteArray("\n") << QByteArray() << QByteArray() << true
                              << QByteArrayList{} << 1
                              << QStringLiteral("^quorvane-run: failed: URL is null$")
                              << QByteArray("[CLIENT] ERROR : URL is null.");
    QTest::newRow("missing BODY file") << url << QByteArray() << Missing << true << QByteArrayList{}
                                       << 1 << QStringLiteral("^quorvane-run: failed: .*body\\.txt")
                                       << QByteArray("[CLIENT] ERROR : failed to load BODY file.");
    QTest::newRow("BODY file that cannot be read")
        << url << QByteArray() << Folder << true << QByteArrayList{} << 1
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
    if (body == Folder)
        QVERIFY(dir.mkdir("body.txt"));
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
    const QRegularExpression pattern(
        QString::fromLatin1(withPorts(outcome.toLatin1(), server.port(), dead.port())));
    QVERIFY2(pattern.match(lastLine(cli.err)).hasMatch(), cli.err.constData());
    // One line on standard error, the outcome.
    QCOMPARE(cli.err.count('\n'), 1);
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
    QTest::newRow("two folders") << QStringList{"a", "b"} << "more than one folder: b";
}

void TestCli::badCommandLine() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    LoopbackServer server;
    const CliRun cli = runCli(args);
    QCOMPARE(cli.exitCode, 2);
    QCOMPARE(cli.out, QByteArray());
    QCOMPARE(cli.err, "quorvane-run: " + message.toLocal8Bit() + "\nTry 'quorvane-run --help'.\n");
    QCOMPARE(server.connections(), 0);
}

void TestCli::helpAndVersion() {
    const CliRun help = runCli({"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith("Usage: quorvane-run [options] [FOLDER]\n"));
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
    QCOMPARE(cli.exitCode, 2);
    QCOMPARE(readFile(dir.filePath("out")), QByteArray("the old file"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
    QVERIFY2(cli.err.startsWith("quorvane-run: cannot write out: "), cli.err.constData());
    QVERIFY(lastLine(cli.err).startsWith("quorvane-run: HTTP/1.0 200 OK"));
}

void TestCli::signalStopsSilentRun_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("SIGINT") << int(SIGINT) << 130;
    QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
}

void TestCli::signalStopsSilentRun() {
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);
    LoopbackServer server({CannedReply::silent()});
    QTemporaryDir folder;
    const QDir dir(folder.path());
    writeRequest(dir, server.port(), "/");
    QProcess process;
    startCli(process, {"--no-trace"}, folder.path());
    // The run waits on the server now, the way a user sees it hang.
    QVERIFY(server.waitForRequests(1, 60 * 1000));
    ::kill(pid_t(process.processId()), signalNumber);
    const CliRun cli = finishCli(process);
    QCOMPARE(cli.exitCode, exitCode);
    QVERIFY(cli.out.endsWith("[CLIENT] Trying to post by HTTP object ..\r\n"
                             "[CLIENT] ERROR : Exception on HTTP post !!\r\n"));
    QVERIFY2(QRegularExpression("^quorvane-run: failed: cancelled after \\d+ m?s$")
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

QTEST_MAIN(TestCli)
#include "tst_cli.moc"
