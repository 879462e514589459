// quorvane-run's JUnit report as strict consumers take it: the report of
// each real run checked against tests/data/junit-strict.xsd by xmllint, and
// read by junitparser (tests/junit_view.py), two programs we did not write.

#include "support/ClosedPort.h"
#include "support/LoopbackServer.h"
#include "tst_cli_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace clitest;

namespace {

// The folder comes from a build-time macro; the schema file is the one xmllint checks every report
// against.
const QString SchemaPath = QStringLiteral(QUORVANE_TEST_DATA_DIR "/junit-strict.xsd");

// ran is true only when the process started and exited normally; exitCode stays -1 when it never
// started.
struct ToolRun {
    bool ran = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Waits up to WatchdogMs; a process still running then is killed, and the unlimited second wait
// reaps it so its output can be read. A killed process exits with a crash status, so ran is then
// false.
ToolRun runTool(const QString& program, const QStringList& args) {
    ToolRun run;
    QProcess process;
    process.start(program, args);
    if (!process.waitForStarted(-1))
        return run;
    if (!process.waitForFinished(WatchdogMs))
        process.kill();
    process.waitForFinished(-1);
    run.ran = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// What xmllint says against the strict schema; empty when the file passes.
QByteArray schemaProblems(const QString& path) {
    // findExecutable searches PATH; a missing xmllint becomes a problem rather than an empty pass,
    // and schemaIsStrict looks for this text.
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (xmllint.isEmpty())
        return "xmllint is not installed (Debian package libxml2-utils)";
    const ToolRun run =
        runTool(xmllint, {QStringLiteral("--noout"), QStringLiteral("--schema"), SchemaPath, path});
    if (run.ran && run.exitCode == 0)
        return QByteArray();
    // Both streams are returned, since xmllint writes its validity messages to standard error.
    return "xmllint: " + run.err + run.out;
}

// The report as junitparser reads it; on failure `problem` says why.
QJsonObject consumerView(const QString& path, QByteArray& problem) {
    // Runs junit_view.py under the system Python with the report's path; it prints its reading of
    // the report as JSON on standard output.
    const ToolRun run = runTool(QStringLiteral(QUORVANE_SYSTEM_PYTHON),
                                {QStringLiteral(QUORVANE_JUNIT_VIEW), path});
    if (!run.ran || run.exitCode != 0) {
        problem = "junitparser (Debian package python3-junitparser) cannot read it: " + run.err;
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    // Output that is not JSON sets problem, but the empty object is still returned, so callers
    // must check problem before using the view.
    if (error.error != QJsonParseError::NoError)
        problem = "junit_view.py wrote no JSON: " + run.out;
    return document.object();
}

QJsonArray suitesOf(const QJsonObject& view) {
    return view.value("suites").toArray();
}

// "passed", or the kind of the case's one result: failure, error, skipped.
QString resultOf(const QJsonObject& testCase) {
    const QJsonArray results = testCase.value("results").toArray();
    if (testCase.value("passed").toBool() && results.isEmpty())
        return QStringLiteral("passed");
    return results.size() == 1 ? results[0].toObject().value("kind").toString()
                               : QStringLiteral("%1 results").arg(results.size());
}

// A missing count shows as -1, toInt's fallback here, e.g. "tests=3 failures=-1", so an absent
// field fails the comparison instead of reading as zero.
QString countsText(const QJsonObject& counts, const QStringList& names) {
    QStringList parts;
    for (const QString& name : names)
        parts.append(name + QLatin1Char('=') + QString::number(counts.value(name).toInt(-1)));
    return parts.join(QLatin1Char(' '));
}

// The report's shape as lines: its totals, each suite's counts, each case's
// class, name and result.
QStringList outline(const QJsonObject& view) {
    QStringList lines{QStringLiteral("totals ") +
                      countsText(view.value("totals").toObject(), {"tests", "failures", "errors"})};
    for (const QJsonValue& suiteValue : suitesOf(view)) {
        const QJsonObject suite = suiteValue.toObject();
        lines.append(QStringLiteral("suite ") + suite.value("name").toString() + QLatin1Char(' ') +
                     countsText(suite.value("counts").toObject(),
                                {"tests", "failures", "errors", "skipped"}));
        // Two spaces indent each case under its suite, matching the expected lists in the tests.
        for (const QJsonValue& caseValue : suite.value("cases").toArray()) {
            const QJsonObject testCase = caseValue.toObject();
            lines.append(QStringLiteral("  ") + testCase.value("classname").toString() +
                         QStringLiteral(" | ") + testCase.value("name").toString() +
                         QStringLiteral(" | ") + resultOf(testCase));
        }
    }
    return lines;
}

// The case of that name, from any suite.
QJsonObject caseNamed(const QJsonObject& view, const QString& name) {
    for (const QJsonValue& suite : suitesOf(view))
        for (const QJsonValue& testCase : suite.toObject().value("cases").toArray())
            if (testCase.toObject().value("name").toString() == name)
                return testCase.toObject();
    return {};
}

// The message of the first result; on a case with no results, at(0) gives an undefined value and
// the string is empty.
QString messageOf(const QJsonObject& testCase) {
    return testCase.value("results").toArray().at(0).toObject().value("message").toString();
}

QString textOf(const QJsonObject& testCase) {
    return testCase.value("results").toArray().at(0).toObject().value("text").toString();
}

// What every report must be, whatever its runs: valid against the strict
// schema; read by junitparser; its counts those of its cases; each case in
// the class of its suite; a passing case with no <system-err>, so viewers
// list it as passed; and for each case that ran, its line on standard error
// (name and outcome) the last line of its <system-out>, and the message of
// its failure, if any, that outcome. Sets `view`.
void checkReport(const QString& path, const CliRun& cli, QJsonObject& view) {
    // The XML is read first so that every failure message below can show the whole report.
    const QByteArray xml = readFile(path);
    const QByteArray problems = schemaProblems(path);
    QVERIFY2(problems.isEmpty(), (problems + '\n' + xml).constData());
    QByteArray problem;
    // view is set even when junitparser fails; a failing QVERIFY2 returns only from this function,
    // so each caller checks QTest::currentTestFailed() before reading view.
    view = consumerView(path, problem);
    QVERIFY2(problem.isEmpty(), (problem + '\n' + xml).constData());

    const QList<QByteArray> said = errLines(cli.err);
    int tests = 0, failures = 0, errors = 0;
    for (const QJsonValue& suiteValue : suitesOf(view)) {
        const QJsonObject suite = suiteValue.toObject();
        const QJsonArray cases = suite.value("cases").toArray();
        int suiteFailures = 0, suiteErrors = 0, suiteSkipped = 0;
        for (const QJsonValue& caseValue : cases) {
            const QJsonObject testCase = caseValue.toObject();
            const QString name = testCase.value("name").toString();
            const QString result = resultOf(testCase);
            // Each comparison is a bool, so it adds 1 for a case of that kind and 0 otherwise.
            suiteFailures += result == u"failure";
            suiteErrors += result == u"error";
            suiteSkipped += result == u"skipped";
            QCOMPARE(testCase.value("classname").toString(), suite.value("name").toString());
            if (result == u"passed")
                QVERIFY2(testCase.value("err").isNull(), qPrintable(name));
            // Skipped cases never ran and have no line on standard error, so the matching below is
            // left out for them.
            if (result == u"skipped")
                continue;
            // section with -1 takes the text after the last line feed; for an out of "200 OK" with
            // no line feed, it is the whole string.
            const QString outcome = testCase.value("out").toString().section(QLatin1Char('\n'), -1);
            // The expected line is "quorvane-run: ", the case name, ": " and the outcome, e.g.
            // "quorvane-run: a: x" for case a with outcome x.
            const QByteArray line =
                "quorvane-run: " + (name + QStringLiteral(": ") + outcome).toUtf8();
            QVERIFY2(said.contains(line),
                     (line + "\nnot on standard error:\n" + cli.err).constData());
            if (result == u"failure")
                QCOMPARE(messageOf(testCase), outcome);
        }
        const QJsonObject counts = suite.value("counts").toObject();
        QCOMPARE(counts.value("tests").toInt(), cases.size());
        QCOMPARE(counts.value("failures").toInt(), suiteFailures);
        QCOMPARE(counts.value("errors").toInt(), suiteErrors);
        QCOMPARE(counts.value("skipped").toInt(), suiteSkipped);
        tests += cases.size();
        failures += suiteFailures;
        errors += suiteErrors;
    }
    // The totals carry no skipped count, matching the schema row that refuses skipped on
    // testsuites.
    const QJsonObject totals = view.value("totals").toObject();
    QCOMPARE(totals.value("tests").toInt(), tests);
    QCOMPARE(totals.value("failures").toInt(), failures);
    QCOMPARE(totals.value("errors").toInt(), errors);
}

} // namespace

// Checks the schema itself first, then the reports of passing, failing, stopped and hostile runs
// of the command-line program.
class TestJUnitReport : public QObject {
    Q_OBJECT

private slots:
    void schemaIsStrict_data();
    void schemaIsStrict();
    void passingRun();
    void failingRun();
    void stoppedRun();
    void hostileRun();
};

void TestJUnitReport::schemaIsStrict_data() {
    QTest::addColumn<QByteArray>("report"); // its <testsuites> element
    QTest::addColumn<bool>("valid");
    // Wraps one testcase in a suite and a testsuites element whose counts are those of a single
    // case, so each row varies only the case.
    auto with = [](const QByteArray& testCase) {
        return "<testsuites name='quorvane-run' tests='1' failures='0' errors='0' time='0.010'>"
               "<testsuite name='requests' tests='1' failures='0' errors='0' skipped='0' "
               "time='0.004'>" +
               testCase + "</testsuite></testsuites>";
    };
    QTest::newRow("the report's shape passes")
        << with("<testcase name='requests/login' classname='requests' time='0.004'>"
                "<system-out>200 OK</system-out></testcase>")
        << true;
    QTest::newRow("a failure with its answer passes")
        << with("<testcase name='a' classname='requests'><failure message='failed: 500' "
                "type='failed'>line one\nline two</failure><system-out>x</system-out>"
                "</testcase>")
        << true;
    QTest::newRow("skipped on testsuites refused")
        << QByteArray("<testsuites tests='0' failures='0' errors='0' skipped='0'/>") << false;
    QTest::newRow("a raw right-to-left override in a name refused")
        << with("<testcase name='a\xe2\x80\xae' classname='requests'/>") << false;
    // "&#10;" is well-formed XML, so only the schema itself can refuse it, which schemaIsStrict's
    // last check confirms.
    QTest::newRow("a line feed written as a reference in a name refused")
        << with("<testcase name='a&#10;b' classname='requests'/>") << false;
    // XML 1.0 holds no C0 control but ESC; a C1 control it holds.
    QTest::newRow("a C1 control sequence start in a failure's text refused")
        << with("<testcase name='a' classname='requests'><failure type='failed'>&#x9b;2J"
                "</failure></testcase>")
        << false;
    QTest::newRow("a case without a class refused") << with("<testcase name='a'/>") << false;
    QTest::newRow("an attribute no strict consumer knows refused")
        << with("<testcase name='a' classname='requests' status='passed'/>") << false;
    QTest::newRow("two results in one case refused")
        << with("<testcase name='a' classname='requests'><failure type='failed'/>"
                "<error type='stopped'/></testcase>")
        << false;
}

void TestJUnitReport::schemaIsStrict() {
    QFETCH(QByteArray, report);
    QFETCH(bool, valid);
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath("report.xml");
    // The XML declaration is added here, so rows hold only the testsuites element.
    writeFile(path, "<?xml version='1.0' encoding='UTF-8'?>\n" + report + '\n');
    const QByteArray problems = schemaProblems(path);
    // Without this check, a missing xmllint would make every invalid row pass, because problems
    // would not be empty.
    QVERIFY2(!problems.contains("not installed"), problems.constData());
    QVERIFY2(problems.isEmpty() == valid, problems.constData());
    // Refused by the schema, not for a fault of XML itself.
    QVERIFY2(valid || problems.contains("Schemas validity error"), problems.constData());
}

void TestJUnitReport::passingRun() {
    // Two folders searched: a suite for each, named for it, its requests below.
    LoopbackServer server({CannedReply::close(Ok), CannedReply::close(Ok), CannedReply::close(Ok)});
    QTemporaryDir folder;
    const QDir root(folder.path());
    for (const char* name : {"api/login", "api/logout", "web/home"})
        writeRequest(QDir(root.filePath(name)), server.port(), "/");
    const CliRun cli =
        runCli({"--no-trace", "--report-junit", "report.xml", "--recursive", "api", "web/"},
               folder.path());
    // 0 when every request passed.
    QCOMPARE(cli.exitCode, 0);

    QJsonObject view;
    checkReport(root.filePath("report.xml"), cli, view);
    // A failure inside checkReport returns only from it, so the test stops here instead of reading
    // an incomplete view.
    if (QTest::currentTestFailed())
        return;
    // The outline fixes order as well as counts: suites in the order their folders were given,
    // each suite's cases beneath it.
    QCOMPARE(outline(view),
             QStringList({"totals tests=3 failures=0 errors=0",
                          "suite api tests=2 failures=0 errors=0 skipped=0",
                          "  api | api/login | passed", "  api | api/logout | passed",
                          "suite web tests=1 failures=0 errors=0 skipped=0",
                          "  web | web/home | passed"}));
    QVERIFY2(caseNamed(view, "web/home").value("out").toString().startsWith("200 OK"),
             qPrintable(caseNamed(view, "web/home").value("out").toString()));
}

void TestJUnitReport::failingRun() {
    // Folders given one by one: a suite for each.
    const ClosedPort dead;
    LoopbackServer server(
        {CannedReply::close(Ok),
         CannedReply::close(reply(500, "Internal Server Error", "<h1>broken</h1>\nline two\n"))});
    QTemporaryDir folder;
    const QDir root(folder.path());
    writeRequest(QDir(root.filePath("ok")), server.port(), "/");
    writeRequest(QDir(root.filePath("orders/bad")), server.port(), "/");
    writeRequest(QDir(root.filePath("gone")), dead.port(), "/");
    const CliRun cli = runCli(
        {"--no-trace", "--report-junit", "report.xml", "ok", "orders/bad", "gone"}, folder.path());
    // 1 when any case failed.
    QCOMPARE(cli.exitCode, 1);

    QJsonObject view;
    checkReport(root.filePath("report.xml"), cli, view);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(outline(view),
             QStringList({"totals tests=3 failures=2 errors=0",
                          "suite ok tests=1 failures=0 errors=0 skipped=0", "  ok | ok | passed",
                          "suite orders/bad tests=1 failures=1 errors=0 skipped=0",
                          "  orders/bad | orders/bad | failure",
                          "suite gone tests=1 failures=1 errors=0 skipped=0",
                          "  gone | gone | failure"}));
    const QJsonObject bad = caseNamed(view, "orders/bad");
    QVERIFY2(messageOf(bad).startsWith("failed: 500 Internal Server Error"),
             qPrintable(messageOf(bad)));
    // The start of the failing answer, as standard error quotes it.
    QCOMPARE(textOf(bad), QString("<h1>broken</h1>\nline two"));
    QVERIFY(messageOf(caseNamed(view, "gone")).startsWith("failed: connection refused"));
}

void TestJUnitReport::stoppedRun() {
    LoopbackServer server({CannedReply::close(Ok), CannedReply::silent()});
    QTemporaryDir folder;
    const QDir root(folder.path());
    for (const char* name : {"done", "hangs", "later"})
        writeRequest(QDir(root.filePath(name)), server.port(), "/");
    QProcess process;
    // --jobs 1 runs the folders one at a time, so while "hangs" waits on the silent reply, "later"
    // has not started.
    startCli(
        process,
        {"--no-trace", "--jobs", "1", "--report-junit", "report.xml", "done", "hangs", "later"},
        folder.path());
    // The second run waits on the server; the third has not started.
    QVERIFY(server.waitForRequests(2, WatchdogMs));
    ::kill(pid_t(process.processId()), SIGINT);
    const CliRun cli = finishCli(process);
    // 128 plus the signal number is the shell's convention for an exit by signal; where SIGINT is
    // 2, that is 130.
    QCOMPARE(cli.exitCode, 128 + SIGINT);

    QJsonObject view;
    checkReport(root.filePath("report.xml"), cli, view);
    if (QTest::currentTestFailed())
        return;
    // The interrupted case counts as an error and the unstarted one as skipped; the totals carry
    // the error but no skipped count.
    QCOMPARE(
        outline(view),
        QStringList({"totals tests=3 failures=0 errors=1",
                     "suite done tests=1 failures=0 errors=0 skipped=0", "  done | done | passed",
                     "suite hangs tests=1 failures=0 errors=1 skipped=0", "  hangs | hangs | error",
                     "suite later tests=1 failures=0 errors=0 skipped=1",
                     "  later | later | skipped"}));
    QVERIFY2(messageOf(caseNamed(view, "hangs")).startsWith("stopped by SIGINT: "),
             qPrintable(messageOf(caseNamed(view, "hangs"))));
}

void TestJUnitReport::hostileRun() {
    // Folder names and a server's words that would steer a CI page: each
    // reaches the report as shown text, \xHH for what acts instead of showing.
    const QByteArray greeting =
        "HTTP/1.1 200 \x1b]8;;http://evil/\x07OK\r\nContent-Length: 4\r\n\r\ndone";
    // The same answer is queued five times for the folders under top that use this server.
    LoopbackServer server;
    for (int i = 0; i < 5; ++i)
        server.addReply(greeting);
    LoopbackServer hostile({CannedReply::close(reply(500,
                                                     "\x1b[2J\x1b]0;pwned\x07"
                                                     "Bad\xff\xfe",
                                                     "\x1b[31mred\x01\xef\xbf\xbf\n"))});
    QTemporaryDir folder;
    const QDir root(folder.path());
    // shownTop is top as the report shows it: the tab and each UTF-8 byte of the other character
    // written as \xHH in lower-case hex.
    const QString top = QString::fromUtf8("given\tby\u202Euser");
    const QString shownTop = "given\\x09by\\xe2\\x80\\xaeuser";
    const QList<QPair<QString, QString>> names = {
        {"carriage\rreturn", "carriage\\x0dreturn"},
        {"line\nfeed", "line\\x0afeed"},
        {QString::fromUtf8("rlo\u202Etxt.exe"), "rlo\\xe2\\x80\\xaetxt.exe"},
        {"tab\there", "tab\\x09here"},
    };
    for (const auto& [name, shown] : names)
        writeRequest(QDir(root.filePath(top + '/' + name)), server.port(), "/");
    // The one folder pointed at the server that answers 500.
    writeRequest(QDir(root.filePath(top + "/esc")), hostile.port(), "/");
    const CliRun cli =
        runCli({"--no-trace", "--report-junit", "report.xml", "--recursive", top}, folder.path());
    QCOMPARE(cli.exitCode, 1);

    const QString path = root.filePath("report.xml");
    QJsonObject view;
    checkReport(path, cli, view);
    if (QTest::currentTestFailed())
        return;
    QStringList lines = outline(view);
    const int tests = view.value("totals").toObject().value("tests").toInt();
    QVERIFY(tests == 5 || tests == 6);
    // One counts string serves both the totals and the single suite, since every case sits under
    // top.
    const QString counts = QStringLiteral("tests=%1 failures=1 errors=0").arg(tests);
    QStringList expected{"totals " + counts, "suite " + shownTop + ' ' + counts + " skipped=0"};
    for (const auto& [name, shown] : names) {
        expected.append("  " + shownTop + " | " + shownTop + '/' + shown + " | passed");
        // In byte order "carriage…" (c) comes before "esc" (e), which comes before "line…", "rlo…"
        // and "tab…", so the esc case is expected second.
        if (name.startsWith("carriage")) // the byte order of the names
            expected.append("  " + shownTop + " | " + shownTop + "/esc | failure");
    }
    QCOMPARE(lines, expected);

    const QJsonObject esc = caseNamed(view, shownTop + "/esc");
    // The control and high bytes of the reason phrase appear as \xHH text in the failure message.
    QVERIFY2(messageOf(esc).startsWith("failed: 500 \\x1b[2J\\x1b]0;pwned\\x07Bad\\xff\\xfe"),
             qPrintable(messageOf(esc)));
    // As in failingRun, the body's final line feed is dropped and the rest is escaped byte by
    // byte.
    QCOMPARE(textOf(esc), QString("\\x1b[31mred\\x01\\xef\\xbf\\xbf"));
    // A passing case's out escapes the reason phrase in the same way.
    const QString greeted = caseNamed(view, shownTop + "/tab\\x09here").value("out").toString();
    QVERIFY2(greeted.startsWith("200 \\x1b]8;;http://evil/\\x07OK"), qPrintable(greeted));
}

// No window is involved, since the program under test runs as a separate process, so a GUI-less
// application object is enough.
QTEST_GUILESS_MAIN(TestJUnitReport)
#include "tst_junitreport.moc"
