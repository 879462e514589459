// quorvane-run as a CI step: several request folders in one call, run in
// order or side by side with their logs never mixed, one file per request in
// an output folder, a JUnit report, expected status codes, the total time,
// and the start of a failing answer on standard error and in a file.

#include "support/ClosedPort.h"
#include "support/LoopbackServer.h"
#include "tst_cli_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

using namespace clitest;

Q_DECLARE_METATYPE(CannedReply)

namespace {

// The three setting files of a request in `root`/`name`, posting to
// /<name> on `port`.
void makeRequest(const QDir& root, const QString& name, quint16 port) {
    writeRequest(QDir(root.filePath(name)), port, "/" + name.toUtf8(), QByteArray(), "x\n");
}

// Standard output cut into its runs: each run's log begins with the same
// first line.
QList<QByteArray> runsIn(const QByteArray& out) {
    const QByteArray first = "[CLIENT] Load setting files...\r\n";
    QList<QByteArray> runs;
    qsizetype at = out.indexOf(first);
    while (at >= 0) {
        const qsizetype next = out.indexOf(first, at + first.size());
        runs.append(out.mid(at, next < 0 ? -1 : next - at));
        at = next;
    }
    return runs;
}

// A test case of a parsed JUnit report.
struct TestCase {
    QString name;
    QString failureMessage; // empty when it has no <failure>
    QString failureText;
};
struct Report {
    bool wellFormed = false;
    QMap<QString, QString> totals; // the <testsuites> attributes
    QList<TestCase> cases;
};

Report parseReport(const QByteArray& xml) {
    Report report;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        const QStringView element = reader.name();
        if (element == u"testsuites") {
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                report.totals.insert(attribute.name().toString(), attribute.value().toString());
        } else if (element == u"testcase") {
            report.cases.append({reader.attributes().value("name").toString(), {}, {}});
        } else if (element == u"failure" && !report.cases.isEmpty()) {
            report.cases.last().failureMessage = reader.attributes().value("message").toString();
            report.cases.last().failureText = reader.readElementText();
        }
    }
    report.wellFormed = !reader.hasError();
    return report;
}

} // namespace

class TestCliMany : public QObject {
    Q_OBJECT

private slots:
    void runsInOrder_data();
    void runsInOrder();
    void runsAheadBounded_data();
    void runsAheadBounded();
    void oneFolderFailing();
    void logThenItsLines_data();
    void logThenItsLines();
    void recursiveSearch_data();
    void recursiveSearch();
    void outputsPerRequest_data();
    void outputsPerRequest();
    void notesOnOutputsOfAFailedRequest_data();
    void notesOnOutputsOfAFailedRequest();
    void junitReport();
    void expectStatus_data();
    void expectStatus();
    void timeLimits_data();
    void timeLimits();
    void failingAnswerShown_data();
    void failingAnswerShown();
};

void TestCliMany::runsInOrder_data() {
    QTest::addColumn<int>("jobs");
    QTest::newRow("one at a time") << 1;
    // The first answer drips while the others end: theirs must wait.
    QTest::newRow("four at once, the first the slowest, logs never mixed") << 4;
}

void TestCliMany::runsInOrder() {
    QFETCH(int, jobs);
    LoopbackServer slow({CannedReply::drip(Ok, 8, 60)});
    LoopbackServer fast({CannedReply::close(Ok), CannedReply::close(Ok), CannedReply::close(Ok)});
    QTemporaryDir folder;
    const QDir root(folder.path());
    const QStringList names = {"a", "b", "c", "d"};
    makeRequest(root, "a", slow.port());
    for (const QString& name : names.mid(1))
        makeRequest(root, name, fast.port());
    const CliRun cli =
        runCli(QStringList{"--no-trace", "--jobs", QString::number(jobs)} + names, folder.path());
    QCOMPARE(cli.exitCode, 0);

    const QList<QByteArray> runs = runsIn(cli.out);
    QCOMPARE(runs.size(), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const quint16 port = i == 0 ? slow.port() : fast.port();
        const QByteArray url =
            "http://127.0.0.1:" + QByteArray::number(port) + "/" + names[i].toUtf8();
        QVERIFY2(runs[i].contains("Request server URL = " + url + "\r\n"), runs[i].constData());
        QVERIFY2(runs[i].count("Request server URL") == 1, runs[i].constData());
        QVERIFY2(runs[i].endsWith("[CLIENT] dump success ( 4 bytes)\r\n"), runs[i].constData());
    }
    const QList<QByteArray> lines = errLines(cli.err);
    QCOMPARE(lines.size(), names.size() + 1);
    for (qsizetype i = 0; i < names.size(); ++i)
        QVERIFY2(lines[i].startsWith("quorvane-run: " + names[i].toUtf8() + ": 200 OK"),
                 cli.err.constData());
    QCOMPARE(lines.last(), QByteArray("quorvane-run: 4 requests: 4 passed, 0 failed"));
}

void TestCliMany::runsAheadBounded_data() {
    QTest::addColumn<int>("jobs");
    QTest::newRow("--jobs 2: a slow first lets every later request run and be kept") << 2;
    QTest::newRow("--jobs 3: a bound that grows faster than --jobs") << 3;
}

// Runs that end behind an unfinished one keep their whole logs until its
// turn, so how far runs start ahead of it must be bounded, or a slow first
// request lets every other one run and be kept. The first answer is a
// redirect that drips in; the request it leads to reaches the second server
// while the first run is still at work, and no more than the bound of later
// requests may have come before it.
void TestCliMany::runsAheadBounded() {
    QFETCH(int, jobs);
    const int ahead = 2 * jobs - 1; // later requests that may start while the first works
    const int later = ahead + 4;
    LoopbackServer others;
    for (int i = 0; i <= later; ++i)
        others.addReply(Ok);
    const QByteArray redirect = "HTTP/1.1 307 Temporary Redirect\r\nLocation: http://127.0.0.1:" +
                                QByteArray::number(others.port()) +
                                "/after\r\nContent-Length: 0\r\n\r\n";
    LoopbackServer first({CannedReply::drip(redirect, 8, 100)});
    QTemporaryDir folder;
    const QDir root(folder.path());
    QStringList names{"a"};
    makeRequest(root, "a", first.port());
    for (int i = 1; i <= later; ++i) {
        names.append(QStringLiteral("r%1").arg(i, 2, 10, QLatin1Char('0')));
        makeRequest(root, names.last(), others.port());
    }
    const CliRun cli =
        runCli(QStringList{"--no-trace", "--jobs", QString::number(jobs)} + names, folder.path());
    QCOMPARE(cli.exitCode, 0);

    const QList<QByteArray> requests = others.requests();
    QCOMPARE(requests.size(), later + 1);
    qsizetype redirected = -1;
    for (qsizetype i = 0; i < requests.size() && redirected < 0; ++i)
        if (requests[i].startsWith("POST /after "))
            redirected = i;
    QVERIFY2(redirected >= 0, "the redirect was not followed");
    QVERIFY2(redirected <= ahead, qPrintable(QStringLiteral("%1 later requests came before the "
                                                            "first ended; at most %2 may")
                                                 .arg(redirected)
                                                 .arg(ahead)));
    // The bound holds nothing back from its place in the output.
    const QList<QByteArray> runs = runsIn(cli.out);
    QCOMPARE(runs.size(), names.size());
    for (qsizetype i = 1; i < names.size(); ++i)
        QVERIFY2(runs[i].contains("/" + names[i].toUtf8() + "\r\n"), runs[i].constData());
    const QList<QByteArray> lines = errLines(cli.err);
    QCOMPARE(lines.size(), names.size() + 1);
    for (qsizetype i = 0; i < names.size(); ++i)
        QVERIFY2(lines[i].startsWith("quorvane-run: " + names[i].toUtf8() + ": 200 OK"),
                 cli.err.constData());
}

void TestCliMany::oneFolderFailing() {
    LoopbackServer server({CannedReply::close(Ok),
                           CannedReply::close(reply(500, "Broken", QByteArray())),
                           CannedReply::close(Ok)});
    QTemporaryDir folder;
    const QDir root(folder.path());
    for (const QString& name : {"a", "b", "c"})
        makeRequest(root, name, server.port());
    const CliRun cli = runCli({"--no-trace", "a", "b", "c"}, folder.path());
    QCOMPARE(cli.exitCode, 1);
    QCOMPARE(runsIn(cli.out).size(), 3);
    const QList<QByteArray> lines = errLines(cli.err);
    QCOMPARE(lines.size(), 4);
    QVERIFY(lines[0].startsWith("quorvane-run: a: 200 OK"));
    QVERIFY2(lines[1].startsWith("quorvane-run: b: failed: 500 Broken"), cli.err.constData());
    QVERIFY(lines[2].startsWith("quorvane-run: c: 200 OK"));
    QCOMPARE(lines[3], QByteArray("quorvane-run: 3 requests: 2 passed, 1 failed"));
}

void TestCliMany::logThenItsLines_data() {
    QTest::addColumn<int>("jobs");
    QTest::newRow("one at a time") << 1;
    // The first answer drips while the others end and keep their logs.
    QTest::newRow("four at once, the first the slowest") << 4;
}

// Standard output and error in one pipe, as on a terminal or in a CI log:
// each request's log whole, then the lines that say how it ended (a failing
// answer quoted), then the next request's log. The log leaves in blocks;
// none may come after the lines that follow it.
void TestCliMany::logThenItsLines() {
    QFETCH(int, jobs);
    LoopbackServer slow({CannedReply::drip(Ok, 8, 60)});
    LoopbackServer broken({CannedReply::close(reply(500, "Broken", "no\nway\n"))});
    LoopbackServer fast({CannedReply::close(Ok), CannedReply::close(Ok)});
    QTemporaryDir folder;
    const QDir root(folder.path());
    const QStringList names = {"a", "b", "c", "d"};
    makeRequest(root, "a", slow.port());
    makeRequest(root, "b", broken.port());
    for (const QString& name : names.mid(2))
        makeRequest(root, name, fast.port());
    const CliRun cli =
        runCliAfter("exec 2>&1", QStringList{"--no-trace", "--jobs", QString::number(jobs)} + names,
                    folder.path());
    QCOMPARE(cli.exitCode, 1);

    const QList<QByteArray> runs = runsIn(cli.out);
    QCOMPARE(runs.size(), names.size());
    const QByteArray failed = "[CLIENT] ERROR : Exception on HTTP post !!\r\n";
    const QByteArray passed = "[CLIENT] dump success ( 4 bytes)\r\n";
    const QList<QByteArray> ends = {passed, failed, passed, passed};
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray name = names[i].toUtf8();
        const QByteArray lines =
            i == 1 ? "quorvane-run: b: failed: 500 Broken" : "quorvane-run: " + name + ": 200 OK";
        const qsizetype logEnd = runs[i].indexOf(ends[i]);
        QVERIFY2(logEnd > 0, runs[i].constData());
        // Nothing of the log after its end, and its lines right there.
        const QByteArray after = runs[i].mid(logEnd + ends[i].size());
        QVERIFY2(after.startsWith(lines), runs[i].constData());
        QVERIFY2(!after.contains("[CLIENT]"), runs[i].constData());
        if (i == 1)
            QVERIFY2(after.endsWith("\n  | no\n  | way\n"), runs[i].constData());
    }
    QVERIFY(runs.last().endsWith("\nquorvane-run: 4 requests: 3 passed, 1 failed\n"));
}

void TestCliMany::recursiveSearch_data() {
    QTest::addColumn<QStringList>("requests"); // folders below "reqs" that hold a request
    QTest::addColumn<QStringList>("shown");    // what standard error names, in order
    QTest::newRow("sorted by path, a folder before what it holds")
        << QStringList{"b", "a/inner", "a", "c/d", "a-z"}
        << QStringList{"reqs/a", "reqs/a/inner", "reqs/a-z", "reqs/b", "reqs/c/d"};
    QTest::newRow("the folder given is a request itself")
        << QStringList{"", "x"} << QStringList{"reqs", "reqs/x"};
}

void TestCliMany::recursiveSearch() {
    QFETCH(QStringList, requests);
    QFETCH(QStringList, shown);
    LoopbackServer server;
    for (qsizetype i = 0; i < requests.size(); ++i)
        server.addReply(Ok);
    QTemporaryDir folder;
    const QDir root(folder.path());
    for (const QString& request : requests)
        makeRequest(root, "reqs/" + request, server.port());
    QVERIFY(root.mkpath("reqs/empty/deeper"));
    const CliRun cli = runCli({"--no-trace", "--recursive", "reqs"}, folder.path());
    QCOMPARE(cli.exitCode, 0);
    const QList<QByteArray> lines = errLines(cli.err);
    QCOMPARE(lines.size(), shown.size() + 1);
    for (qsizetype i = 0; i < shown.size(); ++i)
        QVERIFY2(lines[i].startsWith("quorvane-run: " + shown[i].toUtf8() + ": 200 OK"),
                 cli.err.constData());

    // A search that finds nothing sends nothing.
    const CliRun none = runCli({"--recursive", "reqs/empty"}, folder.path());
    QCOMPARE(none.exitCode, 2);
    QCOMPARE(none.err, QByteArray("quorvane-run: no request folder (one holding set_url.txt) in "
                                  "reqs/empty\n"));
    QCOMPARE(server.connections(), requests.size());
}

void TestCliMany::outputsPerRequest_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("files");  // what the outputs folder holds afterwards
    QTest::addColumn<QByteArray>("refusal"); // standard error when refused before sending
    QTest::newRow("--out: body, header and log of each")
        << QStringList{"--out", "out", "reqs/a", "reqs/b"}
        << QStringList{"reqs_a.body", "reqs_a.header", "reqs_a.log",
                       "reqs_b.body", "reqs_b.header", "reqs_b.log"}
        << QByteArray();
    QTest::newRow("--dump alone names a folder")
        << QStringList{"--dump", "out", "reqs/a", "reqs/b"}
        << QStringList{"reqs_a.body", "reqs_b.body"} << QByteArray();
    QTest::newRow("two folders that meet in one name")
        << QStringList{"--log", "out", "reqs/a_b", "reqs/a/b"} << QStringList{}
        << QByteArray("quorvane-run: --log of reqs/a_b and --log of reqs/a/b are the same file: "
                      "out/reqs_a_b.log\n");
    QTest::newRow("an output folder that is not there")
        << QStringList{"--out", "nowhere", "reqs/a", "reqs/b"} << QStringList{}
        << QByteArray("quorvane-run: cannot write in nowhere: No such file or directory\n");
}

void TestCliMany::outputsPerRequest() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, files);
    QFETCH(QByteArray, refusal);
    LoopbackServer server({CannedReply::close(Ok), CannedReply::close(Ok)});
    QTemporaryDir folder;
    const QDir root(folder.path());
    for (const QString& name : {"reqs/a", "reqs/b", "reqs/a_b", "reqs/a/b"})
        makeRequest(root, name, server.port());
    QVERIFY(root.mkdir("out"));
    const CliRun cli = runCli(QStringList{"--no-trace"} + args, folder.path());
    const QDir out(root.filePath("out"));
    QCOMPARE(out.entryList(QDir::Files | QDir::Hidden, QDir::Name), files);
    if (!refusal.isEmpty()) {
        QCOMPARE(cli.exitCode, 2);
        QCOMPARE(cli.err, refusal);
        QCOMPARE(server.connections(), 0);
        return;
    }
    QCOMPARE(cli.exitCode, 0);
    for (const QString& file : files) {
        const QByteArray bytes = readFile(out.filePath(file));
        if (file.endsWith(".body"))
            QCOMPARE(bytes, QByteArray("done"));
        if (file.endsWith(".log"))
            QVERIFY(bytes.endsWith("[CLIENT] dump success ( 4 bytes)\r\n"));
    }
}

void TestCliMany::notesOnOutputsOfAFailedRequest_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArrayList>("notes"); // the "not written" lines expected
    QTest::newRow("--out repeated for a failed request that it held no answer")
        << QStringList{"--out", "out"} << QByteArrayList{};
    QTest::newRow("--dump and --header-dump named and not written went unsaid")
        << QStringList{"--dump", "out/x.body", "--header-dump", "out/x.header"}
        << QByteArrayList{"quorvane-run: no answer body held; out/x.body not written",
                          "quorvane-run: no answer header held; out/x.header not written"};
}

void TestCliMany::notesOnOutputsOfAFailedRequest() {
    QFETCH(QStringList, args);
    QFETCH(QByteArrayList, notes);
    const ClosedPort dead;
    QTemporaryDir folder;
    const QDir root(folder.path());
    writeRequest(root, dead.port(), "/");
    QVERIFY(root.mkdir("out"));
    const CliRun cli = runCli(QStringList{"--no-trace"} + args, folder.path());
    QCOMPARE(cli.exitCode, 1);
    QByteArrayList said = errLines(cli.err);
    said.removeIf([](const QByteArray& line) { return !line.contains("not written"); });
    QCOMPARE(said, notes);
    QVERIFY2(cli.err.contains("failed: connection refused"), cli.err.constData());
}

void TestCliMany::junitReport() {
    const ClosedPort dead;
    const QByteArray hostileBody = "<script>alert(1)</script> & \x1b[31m\x01 \xef\xbf\xbe\n";
    LoopbackServer server(
        {CannedReply::close(Ok), CannedReply::close(reply(500, "Bad <\x1b[2J>", hostileBody))});
    QTemporaryDir folder;
    const QDir root(folder.path());
    makeRequest(root, "ok", server.port());
    makeRequest(root, "bad", server.port());
    makeRequest(root, "gone", dead.port());
    // A folder name with a control byte in it, as a test case's name.
    const QString odd = QString::fromUtf8("odd\x01name");
    makeRequest(root, odd, dead.port());
    const CliRun cli = runCli(
        {"--no-trace", "--report-junit", "report.xml", "ok", "bad", "gone", odd}, folder.path());
    QCOMPARE(cli.exitCode, 1);

    const QByteArray xml = readFile(root.filePath("report.xml"));
    const Report report = parseReport(xml);
    QVERIFY2(report.wellFormed, xml.constData());
    QCOMPARE(report.totals.value("tests"), QString("4"));
    QCOMPARE(report.totals.value("failures"), QString("3"));
    QCOMPARE(report.totals.value("errors"), QString("0"));
    QCOMPARE(report.cases.size(), 4);
    QCOMPARE(report.cases[0].name, QString("ok"));
    QCOMPARE(report.cases[0].failureMessage, QString());
    QCOMPARE(report.cases[1].name, QString("bad"));
    QVERIFY2(report.cases[1].failureMessage.startsWith("failed: 500 Bad <\\x1b[2J>"),
             qPrintable(report.cases[1].failureMessage));
    // The answer's start, escaped by the one rule, and whole again once parsed.
    QCOMPARE(report.cases[1].failureText,
             QString::fromUtf8("<script>alert(1)</script> & \\x1b[31m\\x01 \\xef\\xbf\\xbe"));
    QCOMPARE(report.cases[2].name, QString("gone"));
    QVERIFY(report.cases[2].failureMessage.startsWith("failed: connection refused"));
    QCOMPARE(report.cases[3].name, QString("odd\\x01name"));
    // No byte an XML 1.0 reader refuses.
    for (const char c : xml)
        QVERIFY(uchar(c) >= 0x20 || c == '\n' || c == '\r' || c == '\t');
}

void TestCliMany::expectStatus_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArrayList>("replies"); // empty: nothing listens
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outcome"); // a pattern
    const QByteArray notFound = reply(404, "Not Found", "no such order");
    QTest::newRow("an expected 404 passes")
        << QStringList{"--no-trace", "--expect-status", "404"} << QByteArrayList{notFound} << 0
        << "^quorvane-run: 404 Not Found\\b.*, as expected$";
    QTest::newRow("a 200 fails when 404 is expected")
        << QStringList{"--no-trace", "--expect-status", "404"} << QByteArrayList{Ok} << 1
        << "^quorvane-run: failed: expected 404, got 200 OK\\b";
    QTest::newRow("one of several codes")
        << QStringList{"--no-trace", "--expect-status=200,201"}
        << QByteArrayList{reply(201, "Created", "{}")} << 0 << "^quorvane-run: 201 Created\\b";
    QTest::newRow("none of several codes")
        << QStringList{"--no-trace", "--expect-status=200,201"} << QByteArrayList{notFound} << 1
        << "^quorvane-run: failed: expected 200 or 201, got 404 Not Found\\b";
    QTest::newRow("no answer never passes")
        << QStringList{"--no-trace", "--expect-status", "404"} << QByteArrayList{} << 1
        << "^quorvane-run: failed: connection refused\\b";
    QTest::newRow("the TRACE's answer is not the POST's")
        << QStringList{"--expect-status", "404"} << QByteArrayList{notFound} << 1
        << "^quorvane-run: failed: .*TRACE.*404 Not Found.*\\(send with --no-trace to skip the "
           "TRACE\\)$";
    // A URL with a password: the POST's 401 asks for it, and the second 401 refuses it.
    const QByteArray refused =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
        "Content-Length: 6\r\n\r\ndenied";
    QTest::newRow("a refused password passes without --expect-status")
        << QStringList{"--no-trace"} << QByteArrayList{refused, refused} << 1
        << "^quorvane-run: failed: 401 Unauthorized: the server refused the URL's credentials "
           "\\(127";
    QTest::newRow("a refused password fails when 401 is expected")
        << QStringList{"--no-trace", "--expect-status", "401"} << QByteArrayList{refused, refused}
        << 0 << "^quorvane-run: 401 Unauthorized: the server refused .*, as expected$";
}

void TestCliMany::expectStatus() {
    QFETCH(QStringList, args);
    QFETCH(QByteArrayList, replies);
    QFETCH(int, exitCode);
    QFETCH(QString, outcome);
    LoopbackServer server;
    const ClosedPort dead;
    for (const QByteArray& bytes : replies)
        server.addReply(bytes);
    QTemporaryDir folder;
    writeRequest(QDir(folder.path()), replies.isEmpty() ? dead.port() : server.port(), "/");
    if (QByteArray(QTest::currentDataTag()).contains("password"))
        writeFile(QDir(folder.path()).filePath("set_url.txt"),
                  "http://user:pass@127.0.0.1:" + QByteArray::number(server.port()) + "/\n");
    const CliRun cli = runCli(args, folder.path());
    QCOMPARE(cli.exitCode, exitCode);
    QVERIFY2(
        QRegularExpression(outcome).match(QString::fromUtf8(errLines(cli.err).value(0))).hasMatch(),
        cli.err.constData());
}

void TestCliMany::timeLimits_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<CannedReply>("answer");
    QTest::addColumn<int>("limitMs");     // the time that runs out
    QTest::addColumn<QByteArray>("line"); // on standard error, exactly; %PORT% the server's

    const QByteArray endless = reply(200, "OK", QByteArray(100000, 'd'));
    const QByteArray timedOut = "quorvane-run: failed: timed out, no end within ";
    QTest::newRow("a server that never answers, at half a second")
        << QStringList{"--max-time", "0.5"} << CannedReply::silent() << 500
        << timedOut + "0.5 s (--max-time) at 127.0.0.1:%PORT%";
    // The read would wait 120 s: the whole time cuts it short and is what is said.
    QTest::newRow("an answer held open after its head, shown as given")
        << QStringList{"--max-time", "1.2"} << CannedReply::keepOpen(endless.left(50)) << 1200
        << timedOut + "1.2 s (--max-time) at 127.0.0.1:%PORT%";
    // Bytes keep coming, so no single wait runs out: only the whole does.
    QTest::newRow("an answer that never stops coming")
        << QStringList{"--max-time", "0.5"} << CannedReply::drip(endless, 1, 50) << 500
        << timedOut + "0.5 s (--max-time) at 127.0.0.1:%PORT%";
    QTest::newRow("a connect wait longer than the whole")
        << QStringList{"--connect-timeout", "1.5", "--max-time", ".3"} << CannedReply::silent()
        << 300 << timedOut + "0.3 s (--max-time) at 127.0.0.1:%PORT%";
}

// The whole time ends a request never before it runs out, and in one way
// whichever wait it cut short.
void TestCliMany::timeLimits() {
    QFETCH(QStringList, args);
    QFETCH(CannedReply, answer);
    QFETCH(int, limitMs);
    QFETCH(QByteArray, line);
    LoopbackServer server({answer});
    QTemporaryDir folder;
    writeRequest(QDir(folder.path()), server.port(), "/");
    QElapsedTimer clock;
    clock.start();
    const CliRun cli = runCli(QStringList{"--no-trace"} + args, folder.path());
    const qint64 elapsedMs = clock.elapsed();
    QCOMPARE(cli.signal, 0);
    QCOMPARE(cli.exitCode, 1);
    QCOMPARE(errLines(cli.err).value(0), withPorts(line, server.port(), 0));
    QVERIFY2(elapsedMs >= limitMs, qPrintable(QStringLiteral("ended after %1 ms").arg(elapsedMs)));
}

void TestCliMany::failingAnswerShown_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("errorDump");
    QTest::addColumn<QByteArrayList>("quoted"); // the lines after the outcome, exactly
    const QByteArray json = "{\"error\":\"forbidden\",\"detail\":\"token expired\"}";
    QTest::newRow("a 403 with a JSON body")
        << reply(403, "Forbidden", json) << true << QByteArrayList{"  | " + json};
    QByteArray html = "<html><body>\r\n";
    for (int i = 0; html.size() < 5 * 1024; ++i)
        html += "<p>line " + QByteArray::number(i) + " of a long error page</p>\r\n";
    QByteArrayList htmlQuoted{"  | <html><body>"};
    for (int i = 0; i < 9; ++i)
        htmlQuoted.append("  | <p>line " + QByteArray::number(i) + " of a long error page</p>");
    htmlQuoted.append("  | [...] " + QByteArray::number(html.size() - html.indexOf("<p>line 9 ")) +
                      " more bytes");
    QTest::newRow("a 500 with 5 KiB of HTML, cut")
        << reply(500, "Internal Server Error", html) << true << htmlQuoted;
    QTest::newRow("escapes in the body shown as text")
        << reply(502, "Bad Gateway", "\x1b[2Jgone\x07\r\nnext\n") << false
        << QByteArrayList{"  | \\x1b[2Jgone\\x07", "  | next"};
    // Without --error-dump the run keeps only the start: the rest is not counted.
    QByteArray big;
    for (int i = 0; big.size() < 100 * 1024; ++i)
        big += "row " + QByteArray::number(i) + "\n";
    QByteArrayList bigQuoted;
    for (int i = 0; i < 10; ++i)
        bigQuoted.append("  | row " + QByteArray::number(i));
    // The run kept 4 KiB of it.
    bigQuoted.append("  | [...] over " + QByteArray::number(4096 - big.indexOf("row 10\n")) +
                     " more bytes");
    QTest::newRow("a long body's start, the rest not kept")
        << reply(500, "Oops", big) << false << bigQuoted;
}

void TestCliMany::failingAnswerShown() {
    QFETCH(QByteArray, answer);
    QFETCH(bool, errorDump);
    QFETCH(QByteArrayList, quoted);
    LoopbackServer server({CannedReply::close(answer)});
    QTemporaryDir folder;
    writeRequest(QDir(folder.path()), server.port(), "/");
    QStringList args{"--no-trace"};
    if (errorDump)
        args << "--error-dump"
             << "error.http";
    const CliRun cli = runCli(args, folder.path());
    QCOMPARE(cli.exitCode, 1);
    const QList<QByteArray> lines = errLines(cli.err);
    QVERIFY2(lines.value(0).startsWith("quorvane-run: failed: "), cli.err.constData());
    QCOMPARE(lines.mid(1), quoted);
    if (errorDump)
        QCOMPARE(readFile(QDir(folder.path()).filePath("error.http")), answer);
    else
        QVERIFY(!QFile::exists(QDir(folder.path()).filePath("error.http")));
}

QTEST_MAIN(TestCliMany)
#include "tst_cli_many.moc"
