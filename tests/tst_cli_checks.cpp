// quorvane-run with checks and values in the request folder: expect.txt
// decides whether a request passed and what it hands on; {{NAME}} in the
// setting files is put in from --var, --var-env or an earlier request's
// answer; what is refused before anything is sent; and a secret's bytes stay
// on the wire and in --dump alone.

#include "support/ClosedPort.h"
#include "support/LoopbackServer.h"
#include "tst_cli_support.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

using namespace clitest;

namespace {

// A request folder `root`/`name` posting to `path` on `port`, with its
// expect.txt when `expect` is not null.
QDir makeRequest(const QDir& root, const QString& name, quint16 port, const QByteArray& path,
                 const QByteArray& expect, const QByteArray& headers = QByteArray(),
                 const QByteArray& body = "x\n") {
    const QDir dir(root.filePath(name));
    writeRequest(dir, port, path, headers, body);
    // A null array means no expect.txt is written; an empty but non-null one, such as
    // QByteArray(""), still writes an empty expect.txt beside the other request files.
    if (!expect.isNull())
        writeFile(dir.filePath("expect.txt"), expect);
    return dir;
}

// The pattern is compiled on every call and matches anywhere in the line unless anchored, which is
// why most patterns passed here begin with ^ and end with $. An invalid pattern never matches, so
// the check fails rather than passing.
bool matches(const QString& pattern, const QByteArray& line) {
    return QRegularExpression(pattern).match(QString::fromUtf8(line)).hasMatch();
}

// A test case of a parsed JUnit report.
struct TestCase {
    // The name attribute of <testcase>, empty when the attribute is missing.
    QString name;
    QString failureMessage; // empty when it has no <failure>
    // Set by a <skipped> element that follows this case's <testcase> start.
    bool skipped = false;
    QString skippedMessage;
    // The whole text of <system-out>, including its line breaks.
    QString systemOut;
};

// Walks the report once. Each <testcase> start opens a new case, and every later <failure>,
// <skipped> or <system-out> is put on the case opened last, however the elements nest. Cases read
// before an XML error are still returned, and *wellFormed says whether the reader stopped on an
// error. The pointer must not be null.
QList<TestCase> casesOf(const QByteArray& xml, bool* wellFormed) {
    QList<TestCase> cases;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        const QStringView element = reader.name();
        if (element == u"testcase") {
            // The braces follow the field order: name, failure message, skipped, skipped message,
            // system-out.
            cases.append({reader.attributes().value("name").toString(), {}, false, {}, {}});
        } else if (cases.isEmpty()) {
            // Elements met before the first <testcase>, such as the suite around it, are passed
            // over; without this, cases.last() would be called on an empty list.
            continue;
        } else if (element == u"failure") {
            cases.last().failureMessage = reader.attributes().value("message").toString();
        } else if (element == u"skipped") {
            cases.last().skipped = true;
            cases.last().skippedMessage = reader.attributes().value("message").toString();
        } else if (element == u"system-out") {
            // readElementText reads up to the matching end tag, so the loop goes on after
            // </system-out>.
            cases.last().systemOut = reader.readElementText();
        }
    }
    *wellFormed = !reader.hasError();
    return cases;
}

// The program started with `name` set to `value` in its environment.
CliRun runCliWith(const QString& name, const QByteArray& value, const QStringList& args,
                  const QString& folder) {
    // Unlike runCli, only this function puts a value into the environment. The secret can then be
    // read through --var-env and never appears among the arguments.
    QProcess process;
    QProcessEnvironment environment = bareEnvironment();
    environment.insert(name, QString::fromUtf8(value));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(Program, args);
    // waitForStarted(-1) waits with no time limit. A program that cannot start aborts the whole
    // test binary instead of failing a single row.
    if (!process.waitForStarted(-1))
        qFatal("cannot start %s", qPrintable(Program));
    return finishCli(process);
}

// The body {"id":7,"token":"abc"} is 22 bytes, which is the "22 bytes held" the headlines expect.
// The Location of /orders/7 and the id of 7 are what the header and json checks compare against.
const QByteArray Created =
    reply(201, "Created", "{\"id\":7,\"token\":\"abc\"}", "Location: /orders/7\r\n");
// "(127.0.0.1:PORT, N ms)" as the outcome line ends.
const QString Where = QStringLiteral("\\(127\\.0\\.0\\.1:\\d+, \\d+ ms\\)");

} // namespace

// QTest runs each private slot. A slot with a _data partner runs once per row that partner adds,
// and QFETCH reads that row's columns by name.
class TestCliChecks : public QObject {
    Q_OBJECT

private slots:
    void checksDecide_data();
    void checksDecide();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void valuesOnTheWire_data();
    void valuesOnTheWire();
    void capturesHandedOn_data();
    void capturesHandedOn();
    void laterCaptureWinsWhateverEndsFirst();
    void missingCaptureSkips_data();
    void missingCaptureSkips();
    void secretsStayOnTheWire_data();
    void secretsStayOnTheWire();
    void reportHoldsChecks();
};

void TestCliChecks::checksDecide_data() {
    QTest::addColumn<QByteArray>("expect");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArrayList>("answers"); // empty: nothing listens
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("headline");     // a pattern for the first line of standard error
    QTest::addColumn<QByteArrayList>("after"); // the lines after it, exactly

    // Every row passes --no-trace except the TRACE row, whose empty args let the TRACE go out
    // first.
    const QStringList noTrace{"--no-trace"};
    // All three checks hold against Created: status 201, Location /orders/7 and id 7.
    QTest::newRow("every check holds: passed and counted")
        << QByteArray("status 201\nheader Location equals /orders/7\njson $.id == 7\n") << noTrace
        << QByteArrayList{Created} << 0
        << "^quorvane-run: 201 Created, 22 bytes held " + Where + ", 3 checks passed$"
        << QByteArrayList{};
    // The comment line counts in the file's numbering but not as a check. The failing json check
    // is therefore cited as expect.txt:3, and 4 checks are counted. The answer's body follows the
    // failures on a "  | " line.
    QTest::newRow("a json check that fails names what it saw")
        << QByteArray("status 201\n# the order\njson $.id == 8\nheader Location exists\n"
                      "body contains token\n")
        << noTrace << QByteArrayList{Created} << 1
        << "^quorvane-run: failed: 201 Created, 22 bytes held " + Where + ": 1 of 4 checks failed$"
        << QByteArrayList{"  - check failed: json $.id: expected 8, got 7 (expect.txt:3)",
                          "  | {\"id\":7,\"token\":\"abc\"}"};
    // Status 200 against 201 fails, the json check holds, and "Location absent" fails, giving 2 of
    // 3. The two failures come in expect.txt order, 1 then 3, with the body last.
    QTest::newRow("several failing checks, each on its line, in the file's order")
        << QByteArray("status 200\njson $.id == 7\nheader Location absent\n") << noTrace
        << QByteArrayList{Created} << 1
        << "^quorvane-run: failed: 201 Created, .*: 2 of 3 checks failed$"
        << QByteArrayList{"  - check failed: status: expected 200, got 201 (expect.txt:1)",
                          "  - check failed: header Location: expected absent, got /orders/7 "
                          "(expect.txt:3)",
                          "  | {\"id\":7,\"token\":\"abc\"}"};
    const QByteArray notFound = reply(404, "Not Found", "no such order");
    QTest::newRow("a 404 asked for with a status line passes")
        << QByteArray("status 404\nbody contains no such\n") << noTrace << QByteArrayList{notFound}
        << 0 << "^quorvane-run: 404 Not Found\\b.*, 2 checks passed$" << QByteArrayList{};
    // No check line appears after the headline. The 500 status alone fails the request, even
    // though the one check holds.
    QTest::newRow("a 500 whose body check holds fails without a status line")
        << QByteArray("body contains broken\n") << noTrace
        << QByteArrayList{reply(500, "Internal Server Error", "broken")} << 1
        << "^quorvane-run: failed: 500 Internal Server Error\\b" << QByteArrayList{"  | broken"};
    // The status given by --expect-status is not counted as a check, hence "1 check passed" with
    // one body check.
    QTest::newRow("--expect-status stands in for a missing status line")
        << QByteArray("body contains no such\n")
        << QStringList{"--no-trace", "--expect-status", "404"} << QByteArrayList{notFound} << 0
        << "^quorvane-run: 404 Not Found\\b.*, 1 check passed$" << QByteArrayList{};
    // expect.txt's "status 404" wins over --expect-status 200, so the 404 passes with exit code 0.
    QTest::newRow("a status line, not --expect-status, decides")
        << QByteArray("status 404\n") << QStringList{"--no-trace", "--expect-status", "200"}
        << QByteArrayList{notFound} << 0 << "^quorvane-run: 404 Not Found\\b.*, 1 check passed$"
        << QByteArrayList{};
    // The headline names the missed status instead of a check count, since the only check held.
    QTest::newRow("--expect-status missed while every check holds fails")
        << QByteArray("body contains no such\n")
        << QStringList{"--no-trace", "--expect-status", "200"} << QByteArrayList{notFound} << 1
        << "^quorvane-run: failed: expected 200, got 404 Not Found\\b"
        << QByteArrayList{"  | no such order"};
    // The folder's own expected.json matches Created byte for byte. The root's copy holds {}, so
    // reading from the working folder would fail the equality.
    QTest::newRow("equals-file is read beside expect.txt, not in the working folder")
        << QByteArray("body equals-file expected.json\n") << noTrace << QByteArrayList{Created} << 0
        << "^quorvane-run: 201 Created\\b.*, 1 check passed$" << QByteArrayList{};
    // The 307 answer is served first and Created second. Checks are made only against the final
    // answer, and the headline says "after 1 redirect".
    QTest::newRow("a redirect's answer is not the one checked")
        << QByteArray("status 201\njson $.id == 7\n") << noTrace
        << QByteArrayList{reply(307, "Temporary Redirect", "moved", "Location: /next\r\n"), Created}
        << 0
        << "^quorvane-run: 201 Created after 1 redirect, 22 bytes held " + Where +
               ", 2 checks passed$"
        << QByteArrayList{};
    const QByteArray unauthorized = reply(401, "Unauthorized", "denied");
    QTest::newRow("a 401 whose body check holds fails without a status line")
        << QByteArray("body contains denied\n") << noTrace << QByteArrayList{unauthorized} << 1
        << "^quorvane-run: failed: 401 Unauthorized\\b" << QByteArrayList{"  | denied"};
    QTest::newRow("a 401 asked for with a status line passes")
        << QByteArray("status 401\nbody contains denied\n") << noTrace
        << QByteArrayList{unauthorized} << 0
        << "^quorvane-run: 401 Unauthorized\\b.*, 2 checks passed$" << QByteArrayList{};
    // A raw answer whose Content-Length is 100 while the body "short" is 5 bytes, so it ends 95
    // bytes early. Even the status 500 line that would match is not checked, and the request
    // fails.
    QTest::newRow("a failing answer cut short of its length: checks not made")
        << QByteArray("status 500\nbody lacks Traceback\n") << noTrace
        << QByteArrayList{"HTTP/1.0 500 Internal Server Error\r\nContent-Length: 100\r\n\r\nshort"}
        << 1 << "^quorvane-run: failed: 500 Internal Server Error\\b.*; checks not made$"
        << QByteArrayList{"  | short"};
    // With no answers, the request points at the ClosedPort, so the connection is refused.
    QTest::newRow("no answer: checks not made")
        << QByteArray("status 201\n") << noTrace << QByteArrayList{} << 1
        << "^quorvane-run: failed: connection refused by 127\\.0\\.0\\.1:\\d+; checks not made$"
        << QByteArrayList{};
    // Without --no-trace, the TRACE takes the only canned answer, the 404. So "status 404" would
    // hold, yet the checks are not made.
    QTest::newRow("the TRACE's answer is not the POST's: checks not made")
        << QByteArray("status 404\n") << QStringList{} << QByteArrayList{notFound} << 1
        << "^quorvane-run: failed: .*TRACE.*404 Not Found.*; checks not made$"
        << QByteArrayList{"  | no such order"};
    // A body that does not parse fails even an "exists" check. The parse message and byte position
    // are part of the line compared exactly.
    QTest::newRow("a body that is no JSON fails a json check")
        << QByteArray("json $.id exists\n") << noTrace
        << QByteArrayList{reply(200, "OK", "<html>down</html>")} << 1
        << "^quorvane-run: failed: 200 OK\\b.*: 1 of 1 check failed$"
        << QByteArrayList{"  - check failed: json $.id: the body is no JSON (at byte 1: illegal "
                          "value) (expect.txt:1)",
                          "  | <html>down</html>"};
    // An empty body fails "absent" too. No "  | " line follows, as there is no body to show.
    QTest::newRow("a json absent check on a body that is no JSON fails too")
        << QByteArray("json $.error absent\n") << noTrace << QByteArrayList{reply(200, "OK", "")}
        << 1 << "^quorvane-run: failed: 200 OK\\b.*: 1 of 1 check failed$"
        << QByteArrayList{
               "  - check failed: json $.error: the body is no JSON (it is empty) (expect.txt:1)"};
}

// One request's verdict and its lines on standard error.
void TestCliChecks::checksDecide() {
    QFETCH(QByteArray, expect);
    QFETCH(QStringList, args);
    QFETCH(QByteArrayList, answers);
    QFETCH(int, exitCode);
    QFETCH(QString, headline);
    QFETCH(QByteArrayList, after);
    // Replies are queued in the order added, and connections take them in that order.
    LoopbackServer server;
    for (const QByteArray& answer : answers)
        server.addReply(answer);
    // Both the server and the ClosedPort are made in every row; only one of their ports goes into
    // the request.
    const ClosedPort dead;
    QTemporaryDir folder;
    const QDir root(folder.path());
    const QDir dir = makeRequest(root, "req", answers.isEmpty() ? dead.port() : server.port(),
                                 "/orders", expect);
    // Only the equals-file row reads this copy. It is the Created body exactly.
    writeFile(dir.filePath("expected.json"), "{\"id\":7,\"token\":\"abc\"}");
    // Named from its parent: the files expect.txt names are found beside it.
    writeFile(root.filePath("expected.json"), "{}");
    // Requests are named relative to the working folder, here the temporary root.
    const CliRun cli = runCli(args + QStringList{"req"}, root.path());
    QCOMPARE(cli.exitCode, exitCode);
    const QList<QByteArray> lines = errLines(cli.err);
    // lines.value(0) is an empty array when standard error has no lines, so the match fails
    // instead of indexing out of range. On failure, standard error is printed.
    QVERIFY2(matches(headline, lines.value(0)), cli.err.constData());
    // The remaining lines are compared exactly, so any extra or reordered line fails the row.
    QCOMPARE(lines.mid(1), after);
}

void TestCliChecks::refusedBeforeSending_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("expect");  // null: no expect.txt
    QTest::addColumn<QByteArray>("headers"); // set_headers.txt
    QTest::addColumn<QByteArray>("err");     // standard error, exactly

    // Three rows use this header, with {{token}} never defined, to show what makes an undefined
    // name an error.
    const QByteArray bearer = "Authorization: Bearer {{token}}\n";
    QTest::newRow("an expect.txt line that cannot be parsed")
        << QStringList{"req"} << QByteArray("status 200\nbodyy contains x\n") << QByteArray()
        << QByteArray("quorvane-run: req/expect.txt:2: unknown check 'bodyy' (status, header, "
                      "body, json, time or capture)\n");
    // The missing file is found while expect.txt is read, before sending. The system's error text
    // is part of the message.
    QTest::newRow("an equals-file that is missing")
        << QStringList{"req"} << QByteArray("body equals-file gone.json\n") << QByteArray()
        << QByteArray("quorvane-run: req/expect.txt:1: cannot read gone.json: No such file or "
                      "directory\n");
    // One --var puts values in use, so {{token}} left undefined is refused. Compare the
    // valuesOnTheWire row with nothing defined, where braces are sent as written.
    QTest::newRow("an undefined value once --var defines one")
        << QStringList{"--var", "other=1", "req"} << QByteArray() << bearer
        << QByteArray("quorvane-run: req/set_headers.txt:1: {{token}} is not defined\n");
    // A capture in expect.txt puts values in use just as --var does.
    QTest::newRow("an undefined value once expect.txt captures one")
        << QStringList{"req"} << QByteArray("capture id json $.id\n") << bearer
        << QByteArray("quorvane-run: req/set_headers.txt:1: {{token}} is not defined\n");
    // A request's own capture is taken from its answer, after its headers are already built, so
    // its headers cannot use it.
    QTest::newRow("a value captured by the request that uses it is not there yet")
        << QStringList{"req"} << QByteArray("capture token json $.token\n") << bearer
        << QByteArray("quorvane-run: req/set_headers.txt:1: {{token}} is not defined\n");
    QTest::newRow("--var-env of a variable not set")
        << QStringList{"--var-env", "QUORVANE_TEST_NOT_SET", "req"} << QByteArray() << QByteArray()
        << QByteArray("quorvane-run: --var-env QUORVANE_TEST_NOT_SET: the environment variable "
                      "is not set\n");
    // A name must not start with a digit. Option errors add the "Try ... --help" line that the
    // other refusals lack.
    QTest::newRow("--var with a name that is no value name")
        << QStringList{"--var", "1x=2", "req"} << QByteArray() << QByteArray()
        << QByteArray("quorvane-run: option --var takes NAME=VALUE, NAME a letter or _ followed "
                      "by letters, digits and _: 1x=2\nTry 'quorvane-run --help'.\n");
    QTest::newRow("--var without a value")
        << QStringList{"--var", "token", "req"} << QByteArray() << QByteArray()
        << QByteArray("quorvane-run: option --var takes NAME=VALUE, NAME a letter or _ followed "
                      "by letters, digits and _: token\nTry 'quorvane-run --help'.\n");
}

// Whatever is known to be wrong is said before a byte is sent.
void TestCliChecks::refusedBeforeSending() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, expect);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, err);
    // Two answers wait, so a request sent despite the refusal would succeed and show up in
    // connections().
    LoopbackServer server({CannedReply::close(Ok), CannedReply::close(Ok)});
    QTemporaryDir folder;
    makeRequest(QDir(folder.path()), "req", server.port(), "/", expect, headers);
    const CliRun cli = runCli(QStringList{"--no-trace"} + args, folder.path());
    // Every refusal exits with 2, apart from the 1 a request that ran and failed gives.
    QCOMPARE(cli.exitCode, 2);
    QCOMPARE(cli.err, err);
    QCOMPARE(cli.out, QByteArray());
    // Zero connections shows the refusal came before the program connected.
    QCOMPARE(server.connections(), 0);
}

void TestCliChecks::valuesOnTheWire_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArrayList>("written"); // set_url.txt's path, headers, body
    QTest::addColumn<QByteArrayList>("sent");    // the same, as the values make them

    // The space in "Ann Lee" goes into the URL as written; the sent form has it unencoded too.
    QTest::newRow("--var in the URL, a header and the body")
        << QStringList{"--var", "id=42", "--var", "who=Ann Lee"}
        << QByteArrayList{"/orders/{{id}}?by={{who}}", "X-Order: {{id}}\nX-By: {{who}}\n",
                          "{\"id\":{{id}},\"by\":\"{{who}}\"}\n"}
        << QByteArrayList{"/orders/42?by=Ann Lee", "X-Order: 42\nX-By: Ann Lee\n",
                          "{\"id\":42,\"by\":\"Ann Lee\"}\n"};
    QTest::newRow("a value given twice: the last counts")
        << QStringList{"--var", "id=1", "--var", "id=2"}
        << QByteArrayList{"/o/{{id}}", "X-Id: {{id}}\n", "{{id}}"}
        << QByteArrayList{"/o/2", "X-Id: 2\n", "2"};
    // Substitution is done once. a's value {{b}} is sent as is, although b is defined.
    QTest::newRow("a value's own braces are not looked at again")
        << QStringList{"--var", "a={{b}}", "--var", "b=no"}
        << QByteArrayList{"/", "X-A: {{a}}\n", "{{a}}"}
        << QByteArrayList{"/", "X-A: {{b}}\n", "{{b}}"};
    // With neither --var nor a capture, every brace form passes unchanged, even ones that are not
    // valid names such as {{ y }}.
    QTest::newRow("no values defined: braces sent byte for byte")
        << QStringList{}
        << QByteArrayList{"/{{x}}", "X-T: {{token}}\n", "{{x}} {{ y }} {{\"a\":1}}"}
        << QByteArrayList{"/{{x}}", "X-T: {{token}}\n", "{{x}} {{ y }} {{\"a\":1}}"};
}

// The request with values is on the wire exactly the request written with
// them in place.
void TestCliChecks::valuesOnTheWire() {
    QFETCH(QStringList, args);
    QFETCH(QByteArrayList, written);
    QFETCH(QByteArrayList, sent);
    // One answer for each of the two runs that follow.
    LoopbackServer server({CannedReply::close(Ok), CannedReply::close(Ok)});
    QTemporaryDir folder;
    const QDir root(folder.path());
    // The "values" folder holds the placeholders, and "plain" holds the text they should become,
    // written literally.
    makeRequest(root, "values", server.port(), written[0], QByteArray(), written[1], written[2]);
    makeRequest(root, "plain", server.port(), sent[0], QByteArray(), sent[1], sent[2]);
    const CliRun withValues =
        runCli(QStringList{"--no-trace"} + args + QStringList{"values"}, folder.path());
    QCOMPARE(withValues.exitCode, 0);
    const CliRun plain = runCli({"--no-trace", "plain"}, folder.path());
    QCOMPARE(plain.exitCode, 0);
    // The two runs are made one after the other, so requests[0] is from "values" and requests[1]
    // from "plain".
    const QList<QByteArray> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    // The whole requests must be equal byte for byte, so anything the program derives from the
    // substituted text has to agree too.
    QCOMPARE(requests[0], requests[1]);
}

void TestCliChecks::capturesHandedOn_data() {
    QTest::addColumn<int>("jobs");
    QTest::newRow("one at a time") << 1;
    // Side by side, a request still waits for the answer it takes a value from.
    QTest::newRow("--jobs 4: nothing sent before the value it needs is there") << 4;
}

// login hands its token to order, order the place of what it made to read.
void TestCliChecks::capturesHandedOn() {
    QFETCH(int, jobs);
    // Answers go out in the order connections arrive: login gets the token, order gets the
    // Location /orders/9, and read gets id 9.
    LoopbackServer server(
        {CannedReply::close(reply(200, "OK", "{\"token\":\"t-123\"}")),
         CannedReply::close(reply(201, "Created", "{}", "Location: /orders/9\r\n")),
         CannedReply::close(reply(200, "OK", "{\"id\":9}"))});
    QTemporaryDir folder;
    const QDir root(folder.path());
    const QByteArray port = QByteArray::number(server.port());
    makeRequest(root, "login", server.port(), "/login", "capture token json $.token\n");
    makeRequest(root, "order", server.port(), "/orders",
                "status 201\ncapture order header Location\n", "Authorization: Bearer {{token}}\n",
                "{\"by\":\"{{token}}\"}");
    // set_url.txt is rewritten after makeRequest, so read's whole URL comes from {{order}}, the
    // captured Location.
    const QDir read = makeRequest(root, "read", server.port(), "/", "json $.id == 9\n");
    writeFile(read.filePath("set_url.txt"), "http://127.0.0.1:" + port + "{{order}}\n");
    const CliRun cli = runCli(
        {"--no-trace", "--jobs", QString::number(jobs), "login", "order", "read"}, folder.path());
    QCOMPARE(cli.exitCode, 0);

    const QList<QByteArray> requests = server.requests();
    QCOMPARE(requests.size(), 3);
    QVERIFY2(requests[0].startsWith("POST /login HTTP/1.0\r\n"), requests[0].constData());
    QVERIFY2(requests[1].startsWith("POST /orders HTTP/1.0\r\n"), requests[1].constData());
    // The captured token is put in both the header and the body of the order request.
    QVERIFY2(requests[1].contains("\r\nAuthorization: Bearer t-123\r\n"), requests[1].constData());
    QVERIFY2(requests[1].contains("\r\n\r\n{\"by\":\"t-123\"}"), requests[1].constData());
    // The path /orders/9 is the Location that order captured.
    QVERIFY2(requests[2].startsWith("POST /orders/9 HTTP/1.0\r\n"), requests[2].constData());
    // No connection came beyond the three canned answers, even with --jobs 4.
    QCOMPARE(server.unexpectedConnections(), 0);

    const QList<QByteArray> lines = errLines(cli.err);
    // Three outcome lines and one summary. Even with --jobs 4 they are expected in the order the
    // requests were named.
    QCOMPARE(lines.size(), 4);
    // The body {"token":"t-123"} is 17 bytes.
    QVERIFY2(matches("^quorvane-run: login: 200 OK, 17 bytes held " + Where + ", captured token$",
                     lines[0]),
             cli.err.constData());
    // 2 bytes is the body {}.
    QVERIFY2(matches("^quorvane-run: order: 201 Created, 2 bytes held " + Where +
                         ", 1 check passed, captured order$",
                     lines[1]),
             cli.err.constData());
    QVERIFY2(matches("^quorvane-run: read: 200 OK, .*, 1 check passed$", lines[2]),
             cli.err.constData());
    QCOMPARE(lines[3], QByteArray("quorvane-run: 3 requests: 3 passed, 0 failed"));
}

// Two requests capture the same name side by side; the one after both takes
// the later request's value, even when the earlier one ends last. Here a
// ends after b, and c is looked at only once x, between them, has ended.
void TestCliChecks::laterCaptureWinsWhateverEndsFirst() {
    // The four answers go to connections in arrival order. With --jobs 2, a and b start together,
    // so which of them gets the dripped "first" answer depends on which connects first.
    LoopbackServer server({CannedReply::drip(reply(200, "OK", "{\"token\":\"first\"}"), 8, 40),
                           CannedReply::close(reply(200, "OK", "{\"token\":\"second\"}")),
                           CannedReply::drip(reply(200, "OK", "{\"other\":\"field\"}"), 8, 80),
                           CannedReply::close(reply(200, "OK", "{}"))});
    QTemporaryDir folder;
    const QDir root(folder.path());
    makeRequest(root, "a", server.port(), "/a", "capture token json $.token\n");
    makeRequest(root, "b", server.port(), "/b", "capture token json $.token\n");
    // x has no checks and uses no value.
    makeRequest(root, "x", server.port(), "/x", QByteArray());
    makeRequest(root, "c", server.port(), "/c", QByteArray(), "X-Token: {{token}}\n");
    const CliRun cli = runCli({"--no-trace", "--jobs", "2", "a", "b", "x", "c"}, folder.path());
    QCOMPARE(cli.exitCode, 0);
    const QList<QByteArray> requests = server.requests();
    QCOMPARE(requests.size(), 4);
    // Replies go in the order connections came: b's request tells which it got.
    const QByteArray bGot = requests[0].startsWith("POST /b ") ? "first" : "second";
    // c waits for the token, so it is always the fourth request.
    QVERIFY2(requests[3].startsWith("POST /c "), requests[3].constData());
    QVERIFY2(requests[3].contains("\r\nX-Token: " + bGot + "\r\n"), requests[3].constData());
}

void TestCliChecks::missingCaptureSkips_data() {
    QTest::addColumn<int>("jobs");
    QTest::addColumn<QByteArray>("token");          // the value of login's answer's "token"
    QTest::addColumn<QByteArray>("orderAnswer");    // null: order is never sent
    QTest::addColumn<QByteArrayList>("orderLines"); // order's lines on standard error, patterns

    // Patterns for the case where Location is missing. The capture is counted as the third check,
    // and its failure cites expect.txt:3.
    const QByteArrayList missing{
        "^quorvane-run: order: failed: 201 Created, .*: 1 of 3 checks failed$",
        "^  - check failed: capture order: header Location: missing \\(expect\\.txt:3\\)$",
        "^  \\| \\{\\}$"};
    const QByteArray noLocation = reply(201, "Created", "{}");
    const QByteArray token = "\"t-123\"";
    QTest::newRow("a capture that finds nothing") << 1 << token << noLocation << missing;
    // The same outcome side by side: read still waits for order and is skipped.
    QTest::newRow("a capture that finds nothing, --jobs 4") << 4 << token << noLocation << missing;
    // Found, but the request failed: what it captured is not handed on.
    QTest::newRow("a capture of a request that failed a check")
        << 4 << token << reply(201, "Created", "{\"error\":\"late\"}", "Location: /orders/9\r\n")
        << QByteArrayList{"^quorvane-run: order: failed: 201 Created, .*: 1 of 3 checks failed$",
                          "^  - check failed: body holds error .*\\(expect\\.txt:2\\)$",
                          "^  \\| \\{\"error\":\"late\"\\}$"};
    // The server's value would add a field of its own to the next request's head.
    QTest::newRow("a captured value with a line break, never put in a header")
        << 4 << QByteArray("\"t-1\\r\\nX-Injected: yes\"") << QByteArray()
        << QByteArrayList{"^quorvane-run: order: failed: set_headers\\.txt:1: the value of "
                          "\\{\\{token\\}\\} holds a line break\\b.*; checks not made$"};
}

void TestCliChecks::missingCaptureSkips() {
    QFETCH(int, jobs);
    QFETCH(QByteArray, token);
    QFETCH(QByteArray, orderAnswer);
    QFETCH(QByteArrayList, orderLines);
    // The token text is spliced into the JSON as given. In the last row its \r\n escape decodes to
    // a real line break.
    LoopbackServer server({CannedReply::close(reply(200, "OK", "{\"token\":" + token + "}"))});
    if (!orderAnswer.isNull())
        server.addReply(orderAnswer);
    QTemporaryDir folder;
    const QDir root(folder.path());
    makeRequest(root, "login", server.port(), "/login", "capture token json $.token\n");
    makeRequest(root, "order", server.port(), "/orders",
                "status 201\nbody lacks error\ncapture order header Location\n",
                "Authorization: Bearer {{token}}\n");
    // read has no expect.txt, and its URL is set below from {{order}}.
    const QDir read = makeRequest(root, "read", server.port(), "/", QByteArray());
    writeFile(read.filePath("set_url.txt"),
              "http://127.0.0.1:" + QByteArray::number(server.port()) + "{{order}}\n");
    // The JUnit report shows the skip as a <skipped> case, not as a failure.
    const CliRun cli = runCli({"--no-trace", "--jobs", QString::number(jobs), "--report-junit",
                               "report.xml", "login", "order", "read"},
                              folder.path());
    // Exit code 1 in every row, including the line-break row, where order is refused only after
    // login ran.
    QCOMPARE(cli.exitCode, 1);
    // Only login connects when order is never sent. read never connects in any row.
    QCOMPARE(server.connections(), orderAnswer.isNull() ? 1 : 2);

    const QList<QByteArray> lines = errLines(cli.err);
    // login's line, order's lines, read's skip line and the summary, so 1 + n + 1 + 1 lines.
    QCOMPARE(lines.size(), 2 + orderLines.size() + 1);
    QVERIFY2(lines[0].startsWith("quorvane-run: login: 200 OK, "), cli.err.constData());
    for (qsizetype i = 0; i < orderLines.size(); ++i)
        QVERIFY2(matches(QString::fromUtf8(orderLines[i]), lines[1 + i]), cli.err.constData());
    QCOMPARE(lines[lines.size() - 2],
             QByteArray("quorvane-run: read: skipped: {{order}} was not captured by order"));
    QCOMPARE(lines.last(), QByteArray("quorvane-run: 3 requests: 1 passed, 1 failed, 1 skipped"));

    bool wellFormed = false;
    const QByteArray xml = readFile(QDir(folder.path()).filePath("report.xml"));
    const QList<TestCase> cases = casesOf(xml, &wellFormed);
    QVERIFY2(wellFormed, xml.constData());
    QCOMPARE(cases.size(), 3);
    QVERIFY(!cases[0].skipped && cases[0].failureMessage.isEmpty());
    QVERIFY(!cases[1].skipped && !cases[1].failureMessage.isEmpty());
    QCOMPARE(cases[2].name, QString("read"));
    QVERIFY2(cases[2].skipped, xml.constData());
    // The same text as on standard error, without the "quorvane-run: read: " prefix.
    QCOMPARE(cases[2].skippedMessage, QString("skipped: {{order}} was not captured by order"));
    QVERIFY(cases[2].failureMessage.isEmpty());
}

void TestCliChecks::secretsStayOnTheWire_data() {
    QTest::addColumn<bool>("tracing");
    QTest::addColumn<QByteArray>("secret");
    // 13 bytes, which gives six 8-byte pieces to look for below.
    const QByteArray plain = "s3cr3t-Val_42";
    QTest::newRow("the POST's answer echoes it") << false << plain;
    // A TRACE's answer is the request as the server saw it: the secret in full.
    QTest::newRow("the TRACE's answer echoes the whole request") << true << plain;
    // Shown text writes these bytes as \\ and \x09: the secret must not show so.
    QTest::newRow("a secret with bytes that shown text escapes")
        << false << QByteArray("ab\\cd\tef-Q7z");
    // A failure quotes the first 100 bytes of a value: not the token's start.
    QByteArray token = "eyJhbGciOiJIUzI1NiJ9.";
    // Base-36 numbers are appended after the fixed start until the token is at least 160 bytes.
    // Pieces from past the first 100 bytes are then checked too.
    for (int i = 0; token.size() < 160; ++i)
        token += QByteArray::number(i * 7919 % 1000003, 36);
    QTest::newRow("a long token, cut where a failure stops quoting") << false << token;
}

// A secret from the environment goes to the server and comes back in its
// answer; it is in nothing written or shown but --dump, whole or in part,
// as sent or as shown text writes it.
void TestCliChecks::secretsStayOnTheWire() {
    QFETCH(bool, tracing);
    QFETCH(QByteArray, secret);
    // The answer's body echoes the secret, and its "ok" is false so the json check fails.
    const QByteArray body = "{\"echo\":\"" + secret + "\",\"ok\":false}";
    LoopbackServer server;
    // When tracing, the TRACE is answered first, echoing the secret in its body and in an X-Seen
    // header.
    if (tracing)
        server.addReply(reply(200, "OK", "TRACE /?key=" + secret + " HTTP/1.1\r\n\r\n",
                              "Content-Type: message/http\r\nX-Seen: " + secret + "\r\n"));
    server.addReply(reply(200, "OK", body, "X-Echo: key=" + secret + "\r\n"));
    QTemporaryDir folder;
    const QDir root(folder.path());
    // In the URL too, where the TRACE's request line carries it.
    makeRequest(root, "req", server.port(), tracing ? "/?key={{SECRET}}" : "/",
                "json $.ok == true\njson $.echo == \"other\"\nheader X-Echo equals key=none\n"
                "body contains {\"ok\":true\nbody equals-file expected.json\n",
                "X-Api-Key: {{SECRET}}\n", "{\"key\":\"{{SECRET}}\"}");
    // The body first differs from the file inside the secret.
    writeFile(root.filePath("req/expected.json"), "{\"echo\":\"" + secret.left(3) + "#\"}");
    // Every output the program can write, so each one is searched below.
    const QStringList outputs{"--log",          "run.log",   "--header-dump", "run.header",
                              "--error-dump",   "run.error", "--dump",        "run.body",
                              "--report-junit", "report.xml"};
    QStringList args = QStringList{"--var-env", "SECRET"} + outputs + QStringList{"req"};
    // Without --no-trace the TRACE goes first and the POST's answer is the second.
    if (!tracing)
        args.prepend("--no-trace");
    const CliRun cli = runCliWith("SECRET", secret, args, folder.path());
    QCOMPARE(cli.exitCode, 1);
    // The checks were made, so the failure messages had the chance to quote the secret.
    QVERIFY2(cli.err.contains("5 of 5 checks failed"), cli.err.constData());

    // On the wire, as written with the value in.
    const QList<QByteArray> requests = server.requests();
    QCOMPARE(requests.size(), tracing ? 2 : 1);
    // The TRACE and the POST both carry the secret in their request line.
    if (tracing)
        for (const QByteArray& request : requests)
            QVERIFY2(request.contains(" /?key=" + secret + " HTTP/1."), request.constData());
    QVERIFY2(requests.last().contains("\r\nX-Api-Key: " + secret + "\r\n"),
             requests.last().constData());
    QVERIFY2(requests.last().contains("\r\n\r\n{\"key\":\"" + secret + "\"}"),
             requests.last().constData());
    // --dump is the one output compared unmasked, as the exact answer body.
    QCOMPARE(readFile(root.filePath("run.body")), body);

    // No piece of it, as sent or as shown text writes it, in any output.
    const QByteArray shownSecret = QByteArray(secret).replace("\\", "\\\\").replace("\t", "\\x09");
    QByteArrayList pieces;
    constexpr int Piece = 8;
    // Every 8-byte window of both forms is collected: 12 and 16 bytes give 5 + 9 = 14 pieces. A
    // form shorter than 8 bytes gives none.
    for (const QByteArray& form : {secret, shownSecret})
        for (qsizetype at = 0; at + Piece <= form.size(); ++at)
            pieces.append(form.sliced(at, Piece));
    const QMap<QString, QByteArray> shown{
        {"standard output", cli.out},
        {"standard error", cli.err},
        {"--log", readFile(root.filePath("run.log"))},
        {"--header-dump", readFile(root.filePath("run.header"))},
        {"--error-dump", readFile(root.filePath("run.error"))},
        {"--report-junit", readFile(root.filePath("report.xml"))}};
    for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
        // Each output must show the *** mask, so the secret was written in masked form, not just
        // left out. None of the pieces may appear.
        QVERIFY2(it.value().contains("***"), qPrintable(it.key() + ": " + it.value()));
        for (const QByteArray& piece : pieces)
            QVERIFY2(!it.value().contains(piece),
                     qPrintable(it.key() + " holds " + piece + ": " + it.value()));
    }
}

// A failing check is the test case's failure; every check's result is in
// what the case says.
void TestCliChecks::reportHoldsChecks() {
    // Both requests get Created, so good passes and bad fails only through its checks.
    LoopbackServer server({CannedReply::close(Created), CannedReply::close(Created)});
    QTemporaryDir folder;
    const QDir root(folder.path());
    makeRequest(root, "good", server.port(), "/", "status 201\nheader Location exists\n");
    makeRequest(root, "bad", server.port(), "/",
                "status 201\njson $.id == 8\nbody contains token\ncapture id json $.id\n");
    const CliRun cli =
        runCli({"--no-trace", "--report-junit", "report.xml", "good", "bad"}, folder.path());
    QCOMPARE(cli.exitCode, 1);

    bool wellFormed = false;
    const QByteArray xml = readFile(root.filePath("report.xml"));
    const QList<TestCase> cases = casesOf(xml, &wellFormed);
    QVERIFY2(wellFormed, xml.constData());
    QCOMPARE(cases.size(), 2);
    QCOMPARE(cases[0].failureMessage, QString());
    // The first line of system-out is dropped. After it, each check appears in expect.txt order
    // with its source line.
    QCOMPARE(cases[0].systemOut.split('\n').mid(1),
             QStringList({"passed: status 201 (expect.txt:1)",
                          "passed: header Location exists (expect.txt:2)"}));
    // The failure message is the failing check's text, without the "check failed:" prefix used on
    // standard error.
    QCOMPARE(cases[1].failureMessage, QString("json $.id: expected 8, got 7 (expect.txt:2)"));
    // The capture is reported as "captured" even though the request failed; it is still not handed
    // on.
    QCOMPARE(
        cases[1].systemOut.split('\n').mid(1),
        QStringList({"passed: status 201 (expect.txt:1)",
                     "failed: json $.id: expected 8, got 7 (expect.txt:2)",
                     "passed: body contains token (expect.txt:3)", "captured: id (expect.txt:4)"}));
}

// QTEST_MAIN provides main, which runs every private slot. The .moc include is needed because a
// Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestCliChecks)
#include "tst_cli_checks.moc"
