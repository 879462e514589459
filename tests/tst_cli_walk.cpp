// quorvane-run --recursive stays in the tree it was given: no link below a
// folder given is followed, a folder it cannot search or a request it cannot
// name is refused before anything is sent, and a request reached twice runs
// once.

#include "support/LoopbackServer.h"
#include "tst_cli_support.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace clitest;

namespace {

// The user the program runs as when the test runs as root, whom mode bits
// stop.
constexpr uid_t Nobody = 65534;

// The steps that build a row's folders, each a line of words: paths are
// bytes, since a name need not be valid text (nor can Qt remove such a name).
//   request PATH       a request folder posting to /<its last name>, encoded
//                      for a URL
//   folder PATH        an empty folder
//   file PATH TEXT...  a file holding the words after PATH and a line end
//   link PATH TARGET   a symbolic link
//   mode PATH OCTAL    a folder's mode, set after everything else is made
struct Fixture {
    QByteArray root;
    quint16 port = 0;
    QList<QByteArray> made; // in the order made
    QList<QByteArray> modeChanged;

    void build(const QList<QByteArray>& steps) {
        QList<std::pair<QByteArray, mode_t>> modes;
        for (const QByteArray& step : steps) {
            const QList<QByteArray> words = step.split(' ');
            const QByteArray path = root + '/' + words.value(1);
            if (words[0] == "request") {
                QByteArray folder = root;
                for (const QByteArray& part : words[1].split('/'))
                    makeFolder(folder += '/' + part);
                const QByteArray name = words[1].mid(words[1].lastIndexOf('/') + 1);
                writeBytes(path + "/set_url.txt", "http://127.0.0.1:" + QByteArray::number(port) +
                                                      '/' + name.toPercentEncoding() + '\n');
                writeBytes(path + "/set_headers.txt", "X-Folder: " + name + '\n');
                writeBytes(path + "/set_body.txt", "x\n");
            } else if (words[0] == "folder") {
                makeFolder(path);
            } else if (words[0] == "file") {
                writeBytes(path, words.mid(2).join(' ') + '\n');
            } else if (words[0] == "link") {
                // A setting file made a link: the file is ours.
                if (made.removeOne(path))
                    ::unlink(path.constData());
                if (::symlink(words[2].constData(), path.constData()) != 0)
                    qFatal("cannot link %s", path.constData());
                made.append(path);
            } else if (words[0] == "mode") {
                modes.append({path, mode_t(words[2].toUInt(nullptr, 8))});
            }
        }
        for (const auto& [path, mode] : modes) {
            ::chmod(path.constData(), mode);
            modeChanged.append(path);
        }
    }

    // What was made is removed, last first.
    ~Fixture() {
        for (const QByteArray& path : modeChanged)
            ::chmod(path.constData(), 0755);
        for (auto path = made.crbegin(); path != made.crend(); ++path)
            if (::unlink(path->constData()) != 0 && errno == EISDIR)
                ::rmdir(path->constData());
    }

private:
    void makeFolder(const QByteArray& path) {
        if (::mkdir(path.constData(), 0755) == 0)
            made.append(path);
        else if (errno != EEXIST)
            qFatal("cannot make %s", path.constData());
    }

    void writeBytes(const QByteArray& path, const QByteArray& bytes) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
            qFatal("cannot write %s", path.constData());
        ::close(fd);
        made.append(path);
    }
};

// Whether every folder on the way to `path`, and the file itself, lets
// anyone through: what running the program as nobody needs.
bool everyoneReaches(const QByteArray& path) {
    QByteArray at = path;
    while (!at.isEmpty()) {
        struct stat info {};
        if (::stat(at.constData(), &info) != 0 || (info.st_mode & S_IXOTH) == 0)
            return false;
        at.truncate(at.lastIndexOf('/'));
    }
    return true;
}

// The path of each request the server read, in the order they came.
QList<QByteArray> pathsPosted(const LoopbackServer& server) {
    QList<QByteArray> paths;
    for (const QByteArray& request : server.requests())
        paths.append(request.split(' ').value(1));
    return paths;
}

} // namespace

class TestCliWalk : public QObject {
    Q_OBJECT

private slots:
    void walk_data();
    void walk();
    void argumentNotUtf8_data();
    void argumentNotUtf8();
};

void TestCliWalk::walk_data() {
    QTest::addColumn<QList<QByteArray>>("fixture");
    QTest::addColumn<QStringList>("args");         // after --no-trace --recursive
    QTest::addColumn<QByteArray>("locale");        // LANG and LC_ALL; empty: as inherited
    QTest::addColumn<QList<QByteArray>>("posted"); // the paths the server must read, in order
    QTest::addColumn<QList<QByteArray>>("notes");  // what standard error says before the runs
    QTest::addColumn<QByteArray>("refusal");       // all of standard error when refused

    const QByteArray note = "quorvane-run: passed over the link ";
    const QByteArray why = " (links below a folder given are not followed)";
    using Steps = QList<QByteArray>;
    using Paths = QList<QByteArray>;

    QTest::newRow("a link out of the tree is not followed: its folder's headers stay home")
        << Steps{"request tree/in", "request elsewhere", "link tree/link ../elsewhere"}
        << QStringList{"tree"} << QByteArray() << Paths{"/in"} << Paths{note + "tree/link" + why}
        << QByteArray();
    QTest::newRow("a link to / does not walk the machine")
        << Steps{"request tree/in", "link tree/root /"} << QStringList{"tree"} << QByteArray()
        << Paths{"/in"} << Paths{note + "tree/root" + why} << QByteArray();
    QTest::newRow("links that loop are each named once, the request runs once")
        << Steps{"request tree/in", "link tree/self .", "link tree/in/back .."}
        << QStringList{"tree"} << QByteArray() << Paths{"/in"}
        << Paths{note + "tree/in/back" + why, note + "tree/self" + why} << QByteArray();
    QTest::newRow("a link to a file is not followed either")
        << Steps{"request tree/in", "request elsewhere",
                 "link tree/notes.txt ../elsewhere/set_url.txt"}
        << QStringList{"tree"} << QByteArray() << Paths{"/in"}
        << Paths{note + "tree/notes.txt" + why} << QByteArray();
    QTest::newRow("a request's setting file that is a link is read, not passed over")
        << Steps{"request tree/in", "request elsewhere", "link tree/shared ../elsewhere",
                 "request tree/uses", "link tree/uses/set_body.txt ../../elsewhere/set_body.txt"}
        << QStringList{"tree"} << QByteArray() << Paths{"/in", "/uses"}
        << Paths{note + "tree/shared" + why} << QByteArray();
    QTest::newRow("a request's expect.txt that is a link is read, not passed over")
        << Steps{"request tree/in", "request elsewhere", "file elsewhere/checks.txt status 200",
                 "link tree/in/expect.txt ../../elsewhere/checks.txt"}
        << QStringList{"tree"} << QByteArray() << Paths{"/in"} << Paths{} << QByteArray();
    QTest::newRow("the folder given is followed when it is a link")
        << Steps{"request tree/in", "link given tree"} << QStringList{"given"} << QByteArray()
        << Paths{"/in"} << Paths{} << QByteArray();

    QTest::newRow("a folder of mode 000 is refused, not passed over")
        << Steps{"request tree/in", "request tree/locked/hidden", "mode tree/locked 000"}
        << QStringList{"tree"} << QByteArray() << Paths{} << Paths{}
        << QByteArray("quorvane-run: cannot search tree/locked: Permission denied\n");
    QTest::newRow("a folder of mode 644, listed but not entered, is refused")
        << Steps{"request tree/in", "request tree/plain/hidden", "mode tree/plain 644"}
        << QStringList{"tree"} << QByteArray() << Paths{} << Paths{}
        << QByteArray("quorvane-run: cannot search tree/plain: Permission denied\n");
    QTest::newRow("an empty folder of mode 644 is refused too")
        << Steps{"request tree/in", "folder tree/plain", "mode tree/plain 644"}
        << QStringList{"tree"} << QByteArray() << Paths{} << Paths{}
        << QByteArray("quorvane-run: cannot search tree/plain: Permission denied\n");

    QTest::newRow("a request below a name that is not UTF-8 is refused, named by its bytes")
        << Steps{"request tree/in", "request tree/\xff/deep"} << QStringList{"tree"} << QByteArray()
        << Paths{} << Paths{}
        << QByteArray("quorvane-run: cannot run tree/\\xff/deep: the path is not valid UTF-8\n");
    QTest::newRow("the same under the C locale")
        << Steps{"request tree/in", "request tree/\xe9t\xe9"} << QStringList{"tree"}
        << QByteArray("C") << Paths{} << Paths{}
        << QByteArray("quorvane-run: cannot run tree/\\xe9t\\xe9: the path is not valid UTF-8\n");
    QTest::newRow("a name that is not UTF-8 holding no request is no harm")
        << Steps{"request tree/in", "folder tree/\xff"} << QStringList{"tree"} << QByteArray()
        << Paths{"/in"} << Paths{} << QByteArray();
    QTest::newRow("a name in UTF-8 runs")
        << Steps{"request tree/caf\xc3\xa9"} << QStringList{"tree"} << QByteArray("C")
        << Paths{"/caf%C3%A9"} << Paths{} << QByteArray();

    QTest::newRow("a folder given inside another runs once, and is no empty search")
        << Steps{"request suite/login", "request suite/order"}
        << QStringList{"suite", "suite/login"} << QByteArray() << Paths{"/login", "/order"}
        << Paths{} << QByteArray();
    QTest::newRow("the inner folder given first keeps its place")
        << Steps{"request suite/login", "request suite/order"}
        << QStringList{"suite/login", "suite"} << QByteArray() << Paths{"/login", "/order"}
        << Paths{} << QByteArray();
    QTest::newRow("one folder given twice, once through a link, runs once")
        << Steps{"request suite/login", "link again suite"} << QStringList{"suite", "again"}
        << QByteArray() << Paths{"/login"} << Paths{} << QByteArray();
}

void TestCliWalk::walk() {
    QFETCH(QList<QByteArray>, fixture);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, locale);
    QFETCH(QList<QByteArray>, posted);
    QFETCH(QList<QByteArray>, notes);
    QFETCH(QByteArray, refusal);

    LoopbackServer server;
    for (qsizetype i = 0; i < posted.size(); ++i)
        server.addReply(Ok);
    QTemporaryDir folder;
    Fixture files{QFile::encodeName(folder.path()), server.port(), {}, {}};
    files.build(fixture);

    // Root reads through any mode: the program runs as nobody then, for
    // rows whose folders are made unreadable.
    const bool asNobody = !files.modeChanged.isEmpty() && ::geteuid() == 0;
    if (asNobody) {
        if (!everyoneReaches(QFile::encodeName(Program)))
            QSKIP("running as root, and nobody can reach the program to run it without root");
        ::chmod(files.root.constData(), 0755);
    }

    QProcess process;
    QProcessEnvironment environment = bareEnvironment();
    if (!locale.isEmpty()) {
        environment.insert("LANG", QString::fromLatin1(locale));
        environment.insert("LC_ALL", QString::fromLatin1(locale));
    }
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder.path());
    if (asNobody)
        process.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
                ::_exit(125);
        });
    process.start(Program, QStringList{"--no-trace", "--recursive"} + args);
    QVERIFY(process.waitForStarted(-1));
    const CliRun cli = finishCli(process);
    if (asNobody && cli.exitCode == 125)
        QSKIP("running as root, and the program cannot be started as nobody");

    QCOMPARE(pathsPosted(server), posted);
    if (!refusal.isEmpty()) {
        QCOMPARE(cli.err, refusal);
        QCOMPARE(cli.exitCode, 2);
        QCOMPARE(server.connections(), 0);
        return;
    }
    QCOMPARE(cli.exitCode, 0);
    const QList<QByteArray> lines = errLines(cli.err);
    // The notes, then a line for each request, then the sum.
    QCOMPARE(lines.size(), notes.size() + posted.size() + 1);
    QCOMPARE(lines.mid(0, notes.size()), notes);
    QCOMPARE(lines.last(), "quorvane-run: " + QByteArray::number(posted.size()) +
                               (posted.size() == 1 ? " request: " : " requests: ") +
                               QByteArray::number(posted.size()) + " passed, 0 failed");
}

QTEST_GUILESS_MAIN(TestCliWalk)
void TestCliWalk::argumentNotUtf8_data() {
    // The shell puts the raw byte 0xff where the arguments say \377.
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QByteArray>("refusal");
    QTest::newRow("a folder given became U+FFFD and was refused under another name")
        << QStringLiteral("--recursive \"$(printf 'tree\\377')\"")
        << QByteArray("quorvane-run: cannot use the argument tree\\xff: it is not valid UTF-8\n");
    QTest::newRow("an output named so would be written under another name")
        << QStringLiteral("--no-trace --dump \"$(printf 'out\\377.bin')\" req")
        << QByteArray("quorvane-run: cannot use the argument out\\xff.bin: it is not valid "
                      "UTF-8\n");
}

// Qt cannot hold such a name; the argument is refused by its own bytes
// before anything is read or sent.
void TestCliWalk::argumentNotUtf8() {
    QFETCH(QString, arguments);
    QFETCH(QByteArray, refusal);
    LoopbackServer server;
    QTemporaryDir folder;
    writeRequest(QDir(folder.path()).filePath("req"), server.port(), "/");
    const CliRun cli =
        runCliAfter(QStringLiteral("set -- ") + arguments, QStringList(), folder.path());
    QCOMPARE(cli.exitCode, 2);
    QCOMPARE(cli.err, refusal);
    QCOMPARE(server.connections(), 0);
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList());
}

#include "tst_cli_walk.moc"
