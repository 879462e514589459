// A request folder's expect.txt: what the parser takes and refuses (with the
// line and why), what each check says about a canned answer, what captures
// hand on, and the one verdict and summary line made of them. No server: the
// answers are written out here, byte for byte.

#include "runner/Expectations.h"
#include "runner/Values.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace runner;

// Drives parseExpectations, readExpectations and checkAnswer directly, with answers written here
// as AnswerFacts. describe turns a parse result into one text line per check, then one per
// capture, so that whole parse results compare as string lists. answer builds a whole answer,
// parsed only warns on a refusal, and failuresOf keeps the failure texts of the checks that did
// not hold. Row-driven slots cover what is accepted, what is refused with its line and text, the
// failure text of each kind of check, captures, and the verdict with its summary. The remaining
// slots use temporary folders for equals-file and for reading expect.txt from a folder.
class TestExpectations : public QObject {
    Q_OBJECT

private slots:
    void accepts_data();
    void accepts();
    void refuses_data();
    void refuses();
    void checks_data();
    void checks();
    void jsonBodySizeLimit();
    void captures_data();
    void captures();
    void verdictAndSummary_data();
    void verdictAndSummary();
    void noWholeAnswerChecksNothing();
    void equalsFile();
    void equalsFileRefusedBeforeSending();
    void readsFolder();
};

namespace {

// A step with a negative index is a name written as .name, and any other step is written as
// [index]; the steps name, index 0 and name id under items therefore read $.items[0].id.
QString pathText(const JsonPath& path) {
    QString text = QStringLiteral("$");
    for (const JsonPath::Step& step : path.steps)
        text +=
            step.index < 0 ? QLatin1Char('.') + step.name : QStringLiteral("[%1]").arg(step.index);
    return text;
}

// QJsonDocument serialises only arrays and objects, so the value is wrapped in a one-element
// array, written compactly, and then stripped of its outer brackets: [42] becomes 42, and
// [{"a":1}] becomes {"a":1}.
QString jsonOf(const QJsonValue& value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.sliced(1, array.size() - 2));
}

// The parsed file, one entry a line: its line number, a name for its kind
// and its operands as the parser took them apart.
QStringList describe(const Expectations& expectations) {
    QStringList lines;
    for (const Check& check : expectations.checks) {
        QString text = QString::number(check.line) + QStringLiteral(": ");
        const QString name = QString::fromUtf8(check.name);
        // Brackets around the text make leading or trailing blanks visible in a comparison.
        const QString value = QLatin1Char('[') + QString::fromUtf8(check.text) + QLatin1Char(']');
        switch (check.kind) {
        case Check::Kind::Status:
            text += QStringLiteral("status");
            // The codes are listed as the parser kept them, so a duplicate dropped by the parser
            // does not appear.
            for (int code : check.codes)
                text += QLatin1Char(' ') + QString::number(code);
            break;
        case Check::Kind::HeaderContains:
            text += QStringLiteral("header-contains ") + name + QLatin1Char(' ') + value;
            break;
        case Check::Kind::HeaderEquals:
            text += QStringLiteral("header-equals ") + name + QLatin1Char(' ') + value;
            break;
        case Check::Kind::HeaderExists:
            text += QStringLiteral("header-exists ") + name;
            break;
        case Check::Kind::HeaderAbsent:
            text += QStringLiteral("header-absent ") + name;
            break;
        case Check::Kind::BodyContains:
            text += QStringLiteral("body-contains ") + value;
            break;
        case Check::Kind::BodyLacks:
            text += QStringLiteral("body-lacks ") + value;
            break;
        case Check::Kind::BodyEqualsFile:
            text += QStringLiteral("body-equals-file ") + QString::fromUtf8(check.file) +
                    QLatin1Char(' ') + value;
            break;
        case Check::Kind::JsonEquals:
            text += QStringLiteral("json-equals ") + pathText(check.path) + QLatin1Char(' ') +
                    jsonOf(check.value);
            break;
        case Check::Kind::JsonExists:
            text += QStringLiteral("json-exists ") + pathText(check.path);
            break;
        case Check::Kind::JsonAbsent:
            text += QStringLiteral("json-absent ") + pathText(check.path);
            break;
        case Check::Kind::TimeBelow:
            text += QStringLiteral("time-below %1").arg(check.limitMs);
            break;
        }
        lines.append(text);
    }
    // Captures are listed after every check, whatever their place in the file.
    for (const Capture& capture : expectations.captures)
        lines.append(QString::number(capture.line) + QStringLiteral(": capture ") + capture.name +
                     (capture.fromHeader
                          ? QStringLiteral(" header ") + QString::fromUtf8(capture.header)
                          : QStringLiteral(" json ") + pathText(capture.path)));
    return lines;
}

// Always a whole answer; elapsedMs defaults to 10 so that time checks in other rows do not matter.
AnswerFacts answer(int status, const QByteArray& header, const QByteArray& body,
                   qint64 elapsedMs = 10) {
    AnswerFacts facts;
    facts.whole = true;
    facts.status = status;
    facts.header = header;
    facts.body = body;
    facts.elapsedMs = elapsedMs;
    return facts;
}

// On a refusal this only warns and returns what the parse holds, which refuses() shows to be
// empty; checks() then fails on its non-empty QVERIFY.
Expectations parsed(const QByteArray& text, const QString& folder = QString()) {
    const ExpectationsParse parse = parseExpectations(text, folder);
    if (!parse.ok())
        qWarning("refused: %s", qPrintable(parse.message(QStringLiteral("expect.txt"))));
    return parse.expectations;
}

// Failure texts keep the order of report.checks, which is the file's order, and every check that
// held is left out.
QStringList failuresOf(const CheckReport& report) {
    QStringList failures;
    for (const CheckResult& check : report.checks)
        if (!check.passed)
            failures.append(check.failure);
    return failures;
}

// A failed QVERIFY or QCOMPARE here returns only from this helper while still marking the test
// failed.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

void TestExpectations::accepts_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("entries");

    const auto row = [](const char* name, const QByteArray& text, const QStringList& entries) {
        QTest::newRow(name) << text << entries;
    };
    // The duplicate 201 is dropped and the first order is kept: 200 201 204 201 gives 200 201 204.
    row("every status code of the line, once each", "status 200 201 204 201",
        {"1: status 200 201 204"});
    row("header contains keeps blanks inside its text",
        "header Content-Type contains application/json; charset=utf-8",
        {"1: header-contains Content-Type [application/json; charset=utf-8]"});
    row("header equals, exists, absent",
        "header X equals a b\nheader Location exists\n"
        "header Server absent",
        {"1: header-equals X [a b]", "2: header-exists Location", "3: header-absent Server"});
    row("quotes and # in a body's text are text",
        "body contains \"status\":\"created\" # not a comment",
        {"1: body-contains [\"status\":\"created\" # not a comment]"});
    // Blanks and tabs at both ends are trimmed, but the blank between x and y stays.
    row("blanks around a text do not count", "body contains \t  x y  \t",
        {"1: body-contains [x y]"});
    row("body lacks", "body lacks error", {"1: body-lacks [error]"});
    row("json path of names and an index", "json $.items[0].id == 42",
        {"1: json-equals $.items[0].id 42"});
    row("json $ is the whole body", "json $ == [1, \"a\", null]",
        {"1: json-equals $ [1,\"a\",null]"});
    row("json index at the root, indexes in a row", "json $[2][10] exists",
        {"1: json-exists $[2][10]"});
    row("json text value has its escapes undone", "json $.name == \"caf\\u00e9\"",
        {QStringLiteral("1: json-equals $.name \"caf\u00e9\"")});
    row("json names may hold any other character", "json $.a-b.$c.x:y absent",
        {"1: json-absent $.a-b.$c.x:y"});
    row("json object value", "json $.o == {\"a\": 1}", {"1: json-equals $.o {\"a\":1}"});
    row("time in milliseconds", "time below 500 ms", {"1: time-below 500"});
    // Seconds are stored as milliseconds: 2 s becomes 2000.
    row("time in seconds", "time below 2 s", {"1: time-below 2000"});
    row("captures from JSON and a header",
        "capture token json $.token\ncapture order_id header Location",
        {"1: capture token json $.token", "2: capture order_id header Location"});
    row("comments and blank lines skipped, line numbers kept",
        "# first\n\n   # indented comment\n\t\nstatus 200\n#status 500\n", {"5: status 200"});
    // The CR before each LF is removed, so the values are abc and y with no trailing CR.
    row("CR LF line ends leave no CR in a value", "body contains abc\r\nheader X equals y\r\n",
        {"1: body-contains [abc]", "2: header-equals X [y]"});
    row("a tab separates words", "header\tX\texists", {"1: header-exists X"});
    // The three UTF-8 byte-order-mark bytes are skipped, and the line is still numbered 1.
    row("a byte-order mark at the start is skipped", "\xef\xbb\xbfstatus 200", {"1: status 200"});
    row("UTF-8 text kept as its bytes",
        "body contains Gr\xc3\xbc\xc3\x9f"
        "e",
        {QStringLiteral("1: body-contains [Gr\u00fc\u00dfe]")});
    row("a last line without a line end", "status 200\nstatus 404",
        {"1: status 200", "2: status 404"});
    row("an empty file checks nothing", "", {});
    row("a file of comments checks nothing", "# nothing yet\r\n", {});
}

// The whole parse result must match the row, entry for entry and in order.
void TestExpectations::accepts() {
    QFETCH(QByteArray, text);
    QFETCH(QStringList, entries);
    const ExpectationsParse parse = parseExpectations(text, QString());
    QVERIFY2(parse.ok(), qPrintable(parse.message(QStringLiteral("expect.txt"))));
    QCOMPARE(describe(parse.expectations), entries);
}

void TestExpectations::refuses_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("error");

    const auto row = [](const char* name, const QByteArray& text, int line, const QString& error) {
        QTest::newRow(name) << text << line << error;
    };
    // These hints are appended to the messages of the rows below, word for word.
    const QString checkNames = QStringLiteral(" (status, header, body, json, time or capture)");
    const QString comment = QStringLiteral(" (a comment takes a line of its own)");
    const QString pathForms = QStringLiteral(" (write $, $.name, $.list[0] or $.a.b[1].c)");

    row("a misspelt check", "bodyy contains x", 1, "unknown check 'bodyy'" + checkNames);
    row("keywords are lower case", "Status 200", 1, "unknown check 'Status'" + checkNames);
    row("the line told is the bad one, after comments and blanks",
        "status 200\n\n# c\r\nheader X exists\nbody has x", 5,
        "body: expected contains, lacks or equals-file, got 'has'");
    // The escape byte in the bad keyword is shown as \x1b, never as the raw byte.
    row("controls in a bad keyword shown escaped", "\x1b[2Jx 1", 1,
        "unknown check '\\x1b[2Jx'" + checkNames);

    row("status without a code", "status", 1, "status: no status code");
    row("status as a reason phrase", "status OK", 1,
        "status: not a status code from 100 to 599: OK");
    row("status past 599", "status 200 600", 1, "status: not a status code from 100 to 599: 600");
    row("status of four digits", "status 2000", 1,
        "status: not a status code from 100 to 599: 2000");
    // A # after a check is not taken as a comment: it is read as one more code and refused, with
    // the hint that comments take their own line.
    row("status with a comment after it", "status 201 # created", 1,
        "status: not a status code from 100 to 599: #" + comment);
    // Codes are separated by blanks only, so 200,201 is read as one word and refused.
    row("status codes with commas", "status 200,201", 1,
        "status: not a status code from 100 to 599: 200,201");

    row("header name with a colon", "header Content-Type: exists", 1,
        "header: not a header name: Content-Type:");
    row("header without a test", "header Location", 1,
        "header Location: expected contains, equals, exists or absent after the name");
    row("header with an unknown test", "header Location has /x", 1,
        "header Location: expected contains, equals, exists or absent after the name");
    row("header exists with a comment after it", "header Location exists # must", 1,
        "header Location exists: unexpected text after it: # must" + comment);
    row("header contains nothing", "header X contains   ", 1,
        "header X contains: no text to look for");

    row("body contains nothing", "body contains", 1, "body contains: no text to look for");
    row("body equals-file without a file", "body equals-file", 1,
        "body equals-file: no file named");

    row("json path without $", "json .a exists", 1, "json: not a JSON path: .a" + pathForms);
    row("json path with an empty name", "json $..a exists", 1,
        "json: not a JSON path: $..a" + pathForms);
    row("json path ending in a dot", "json $.a. exists", 1,
        "json: not a JSON path: $.a." + pathForms);
    row("json index not a number", "json $.a[x] exists", 1,
        "json: not a JSON path: $.a[x]" + pathForms);
    // An index must be a number of at least 0, so -1 is refused as a path.
    row("json index below 0", "json $.a[-1] exists", 1,
        "json: not a JSON path: $.a[-1]" + pathForms);
    row("json index not closed", "json $.a[0 exists", 1,
        "json: not a JSON path: $.a[0" + pathForms);
    // Brackets take indexes only; a quoted name inside them is refused.
    row("json name in brackets", "json $[\"a\"] exists", 1,
        "json: not a JSON path: $[\"a\"]" + pathForms);
    row("json without a test", "json $.a", 1,
        "json $.a: expected ==, exists or absent after the path");
    // A single = is not an equality test.
    row("json with a single =", "json $.a = 1", 1,
        "json $.a: expected ==, exists or absent after the path");
    row("json == without a value", "json $.a ==", 1, "json $.a: no value after ==");
    // A bare word is not a JSON value, and the message reminds that text goes in double quotes.
    row("json text without quotes", "json $.status == pending", 1,
        "json $.status: not a JSON value: pending (text goes in double quotes)");
    row("json two values", "json $.a == 1, 2", 1, "json $.a: not a JSON value: 1, 2");
    row("json value with a comment after it", "json $.a == 42 # the answer", 1,
        "json $.a: not a JSON value: 42 # the answer" + comment);
    row("json exists with more after it", "json $.a exists now", 1,
        "json $.a exists: unexpected text after it: now");

    row("time without a unit", "time below 500", 1,
        "time: expected 'below N ms' or 'below N s', got 'below 500'");
    // A limit of 0 is refused with the same message as a malformed time.
    row("time of 0", "time below 0 ms", 1,
        "time: expected 'below N ms' or 'below N s', got 'below 0 ms'");
    row("time in minutes", "time below 1 min", 1,
        "time: expected 'below N ms' or 'below N s', got 'below 1 min'");
    row("time above", "time above 5 ms", 1,
        "time: expected 'below N ms' or 'below N s', got 'above 5 ms'");
    row("time with a fraction", "time below 1.5 s", 1,
        "time: expected 'below N ms' or 'below N s', got 'below 1.5 s'");

    row("capture name starting with a digit", "capture 1st json $.a", 1,
        "capture: not a capture name: 1st (a letter or _, then letters, digits and _)");
    // The hyphen makes order-id refused; only letters, digits and _ after a letter or _ are
    // allowed.
    row("capture name no placeholder could use", "capture order-id header Location", 1,
        "capture: not a capture name: order-id (a letter or _, then letters, digits and _)");
    row("capture without a source", "capture token", 1,
        "capture token: expected json PATH or header NAME after the name");
    row("capture from the body", "capture token body", 1,
        "capture token: expected json PATH or header NAME after the name");
    row("capture of a bad header name", "capture x header a:b", 1,
        "capture x: not a header name: a:b");
    row("capture of a bad path", "capture x json token", 1,
        "capture x: not a JSON path: token" + pathForms);
    row("capture named twice", "capture t json $.a\n\ncapture t header X", 3,
        "capture t: already captured on line 1");
}

// Each refusal must give the row's line and text, and message() must join them as file:line:
// error.
void TestExpectations::refuses() {
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, error);
    const ExpectationsParse parse = parseExpectations(text, QString());
    QVERIFY(!parse.ok());
    QCOMPARE(parse.errorLine, line);
    QCOMPARE(parse.error, error);
    QCOMPARE(parse.message(QStringLiteral("req/expect.txt")),
             QStringLiteral("req/expect.txt:%1: ").arg(line) + error);
    // Nothing half-read is left to check.
    QVERIFY(parse.expectations.checks.isEmpty());
    QVERIFY(parse.expectations.captures.isEmpty());
}

// Every row checks its text against one whole answer built from status, header, body and elapsed
// time.
void TestExpectations::checks_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QStringList>("failures"); // empty: every check holds

    const QByteArray json = "Content-Type: application/json\r\n";
    const auto row = [](const char* name, const QByteArray& text, int status,
                        const QByteArray& header, const QByteArray& body,
                        const QStringList& failures, qint64 elapsedMs = 10) {
        QTest::newRow(name) << text << status << header << body << elapsedMs << failures;
    };

    row("a status of the list", "status 200 201 204", 204, "", "", {});
    // All expected codes are listed, joined with commas and or, together with the code that came.
    row("a status not in the list, named with the code that came", "status 200 201 204", 404, "",
        "", {"status: expected 200, 201 or 204, got 404"});
    row("an expected 404 holds", "status 404", 404, "", "", {});
    row("status 200 is no 201", "status 201", 200, "", "", {"status: expected 201, got 200"});

    // The header name matches whatever its case, but the value below is compared as exact bytes.
    row("header names compare case aside", "header content-type contains application/json", 200,
        json, "", {});
    row("header text compares as bytes, case and all",
        "header Content-Type contains application/json", 200, "Content-Type: Application/JSON\r\n",
        "", {"header Content-Type: expected to contain application/json, got Application/JSON"});
    row("a header that is not there", "header Location contains /orders", 201, json, "",
        {"header Location: missing"});
    // Two Set-Cookie fields: contains holds if any one of them holds.
    row("contains holds when any field of the name holds", "header Set-Cookie contains b=2", 200,
        "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n", "", {});
    // When none holds, every value of the name is shown, joined with and.
    row("every field of the name shown when none holds", "header Set-Cookie contains b=2", 200,
        "Set-Cookie: a=1\r\nSet-Cookie: c=3\r\n", "",
        {"header Set-Cookie: expected to contain b=2, got a=1 and c=3"});
    row("equals takes the whole value, not a part", "header X equals abc", 200, "X: abcd\r\n", "",
        {"header X: expected abc, got abcd"});
    // The value is trimmed of the blanks and tab around it before it is compared.
    row("blanks around a field's value do not count", "header X equals abc", 200, "X:   abc \t\r\n",
        "", {});
    // A line that starts with blanks continues the field above; a and b are joined with one blank.
    row("a continuation line joins its field's value", "header X equals a b", 200,
        "X: a\r\n   b\r\n", "", {});
    row("a line without a colon is no field", "header Location exists", 200, "Location\r\n", "",
        {"header Location: missing"});
    row("exists holds on an empty value", "header X exists", 200, "X:\r\n", "", {});
    row("absent fails on a field that is there", "header Server absent", 200, "Server: nginx\r\n",
        "", {"header Server: expected absent, got nginx"});
    // Control bytes in a received value are shown escaped, as \x1b and \x07.
    row("a field's value is shown escaped", "header X equals a", 200, "X: \x1b]0;t\x07\r\n", "",
        {"header X: expected a, got \\x1b]0;t\\x07"});

    row("body contains its bytes", "body contains \"status\":\"created\"", 201, json,
        "{\"status\":\"created\",\"id\":7}", {});
    row("a body without the text, shown as it came", "body contains \"status\":\"created\"", 200,
        json, "{\"status\":\"pending\"}",
        {"body lacks \"status\":\"created\", got {\"status\":\"pending\"}"});
    // An empty body is named as such rather than shown as nothing.
    row("an empty body is said to be empty", "body contains created", 200, "", "",
        {"body lacks created, got an empty body"});
    // Only the first 100 bytes are shown, counted before escaping: the 4 bytes of the escape
    // sequence and 96 a, then [...].
    row("a long body is shown cut, escaped", "body contains z", 200, "",
        "\x1b[2J" + QByteArray(200, 'a'),
        {"body lacks z, got \\x1b[2J" + QString(96, QLatin1Char('a')) + "[...]"});
    row("UTF-8 text found as bytes",
        "body contains Gr\xc3\xbc\xc3\x9f"
        "e",
        200, "",
        "<p>Gr\xc3\xbc\xc3\x9f"
        "e</p>",
        {});
    // In the body "an error", the text starts after 3 bytes, and that offset is reported.
    row("body lacks fails where the text is", "body lacks error", 200, "", "an error",
        {"body holds error after 3 bytes"});

    row("json text equal", "json $.status == \"created\"", 201, json, "{\"status\": \"created\"}",
        {});
    row("json text not equal, both shown", "json $.status == \"created\"", 201, json,
        "{\"status\":\"pending\"}", {"json $.status: expected \"created\", got \"pending\""});
    // A JSON string "42" is not the number 42: types must match.
    row("json \"42\" is no 42", "json $.items[0].id == 42", 200, json,
        "{\"items\":[{\"id\":\"42\"}]}", {"json $.items[0].id: expected 42, got \"42\""});
    row("json 42 equals 42.0", "json $.n == 42", 200, json, "{\"n\":42.0}", {});
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so a comparison through doubles
    // would call it equal to 2^53; here the two must differ.
    row("json numbers past 2^53 compare exactly", "json $.n == 9007199254740993", 200, json,
        "{\"n\":9007199254740992}", {"json $.n: expected 9007199254740993, got 9007199254740992"});
    row("json index of an array of objects", "json $.items[1].id == 7", 200, json,
        "{\"items\":[{\"id\":6},{\"id\":7}]}", {});
    // The failure also says how many items the array holds: 2, so index 2 is past the end.
    row("json index past the end, with how many there are", "json $.items[2].id == 7", 200, json,
        "{\"items\":[{\"id\":6},{\"id\":7}]}",
        {"json $.items[2].id: missing ($.items has 2 items)"});
    row("json name looked up in a text", "json $.a.b exists", 200, json, "{\"a\":\"x\"}",
        {"json $.a.b: missing ($.a is a string)"});
    // An index applied to an object fails and names the kind of value found at $.
    row("json index looked up in an object", "json $[0] exists", 200, json, "{\"a\":1}",
        {"json $[0]: missing ($ is an object)"});
    row("json field missing", "json $.token exists", 200, json, "{}", {"json $.token: missing"});
    row("json exists holds on null", "json $.token exists", 200, json, "{\"token\":null}", {});
    row("json null is not false", "json $.ok == false", 200, json, "{\"ok\":null}",
        {"json $.ok: expected false, got null"});
    row("json absent holds on a missing field", "json $.error absent", 200, json, "{\"a\":1}", {});
    row("json absent fails on a field that is there", "json $.error absent", 200, json,
        "{\"error\":\"boom\"}", {"json $.error: expected absent, got \"boom\""});
    // absent is not met by a body that is not JSON; it fails with the parser's position.
    row("json absent on a body that is no JSON fails", "json $.error absent", 500, "",
        "Internal error", {"json $.error: the body is no JSON (at byte 1: illegal value)"});
    // The body {"a": is 5 bytes, and the error is reported at byte 5, where the value is missing.
    row("json on a body cut inside", "json $.a exists", 200, json,
        "{\"a\":", {"json $.a: the body is no JSON (at byte 5: unterminated object)"});
    row("json on an empty body", "json $ exists", 204, "", "",
        {"json $: the body is no JSON (it is empty)"});
    row("json on a body of two values", "json $ exists", 200, json, "1,2",
        {"json $: the body is no JSON (at byte 1: illegal value)"});
    // A top-level number with blanks and a line end around it is valid JSON.
    row("a body of one number is JSON", "json $ == 42", 200, json, " 42\n", {});
    row("json index at the root", "json $[1] == \"b\"", 200, json, "[\"a\",\"b\"]", {});
    // Objects compare by key, whatever the order, and 1 equals 1.0 here as well.
    row("json objects equal whatever their key order", "json $ == {\"a\":1,\"b\":[true,null]}", 200,
        json, "{\"b\":[true,null],\"a\":1.0}", {});
    row("json arrays equal only in order", "json $ == [1,2]", 200, json, "[2,1]",
        {"json $: expected [1,2], got [2,1]"});
    // A bidirectional control character in received text is shown as its escaped UTF-8 bytes.
    row("a JSON text that reorders lines is shown escaped", "json $.s == \"x\"", 200, json,
        "{\"s\":\"\xe2\x80\xae\"}", {"json $.s: expected \"x\", got \"\\xe2\\x80\\xae\""});

    row("time below its limit", "time below 500 ms", 200, "", "", {}, 499);
    // The limit is exclusive: 499 ms passes and 500 ms fails.
    row("time at its limit fails", "time below 500 ms", 200, "", "",
        {"time: 500 ms, expected below 500 ms"}, 500);
    row("time in seconds", "time below 2 s", 200, "", "", {}, 1999);
    // The elapsed time is shown in ms, while the limit is shown in the unit the file used.
    row("time past seconds", "time below 2 s", 200, "", "", {"time: 2400 ms, expected below 2 s"},
        2400);

    // The failures follow the file's order; the json check holds and is left out.
    row("every failure named, in the file's order, the checks that hold left out",
        "json $.status == \"created\"\nstatus 201\nheader Location exists\nbody contains id", 200,
        json, "{\"status\":\"created\"}",
        {"status: expected 201, got 200", "header Location: missing",
         "body lacks id, got {\"status\":\"created\"}"});
}

// The report must hold one result per check, passed or not, and report.passed() must agree with
// whether any failure text is expected.
void TestExpectations::checks() {
    QFETCH(QByteArray, text);
    QFETCH(int, status);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, body);
    QFETCH(qint64, elapsedMs);
    QFETCH(QStringList, failures);

    const Expectations expectations = parsed(text);
    QVERIFY(!expectations.checks.isEmpty());
    const CheckReport report = checkAnswer(expectations, answer(status, header, body, elapsedMs));
    QCOMPARE(report.checks.size(), expectations.checks.size());
    QCOMPARE(failuresOf(report), failures);
    QCOMPARE(report.passed(), failures.isEmpty());
}

// Checks the JSON size limit from both sides, using CheckedBytesMax.
void TestExpectations::jsonBodySizeLimit() {
    // A body of exactly the limit is still read as JSON: one long string.
    QByteArray atLimit(CheckedBytesMax, 'a');
    atLimit.front() = '"';
    atLimit.back() = '"';
    const Expectations expectations = parsed("json $ exists\nbody contains aaa");
    QVERIFY(checkAnswer(expectations, answer(200, "", atLimit)).passed());

    // Past it the JSON check fails and says so; the byte checks still read it.
    const QByteArray larger = QByteArray(20 * 1024 * 1024, 'a');
    const CheckReport report = checkAnswer(expectations, answer(200, "", larger));
    QCOMPARE(failuresOf(report),
             QStringList{"json $: body too large for a JSON check (20.0 MiB, at most 16.0 MiB)"});
}

void TestExpectations::captures_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("failure");

    // found rows expect a value and no failure text; missed rows expect an empty value and the
    // given failure.
    const auto found = [](const char* name, const QByteArray& text, const QByteArray& header,
                          const QByteArray& body, const QByteArray& value) {
        QTest::newRow(name) << text << header << body << true << value << QString();
    };
    const auto missed = [](const char* name, const QByteArray& text, const QByteArray& header,
                           const QByteArray& body, const QString& failure) {
        QTest::newRow(name) << text << header << body << false << QByteArray() << failure;
    };
    found("a JSON text without its quotes, escapes undone", "capture t json $.token", "",
          "{\"token\":\"a\\\"b\\u00e9\"}", "a\"b\xc3\xa9");
    found("a JSON number as written", "capture t json $.id", "", "{\"id\":42}", "42");
    // The number is handed on as written, so 2^53 + 1 keeps its last digit.
    found("a JSON number past 2^53 exactly", "capture t json $.id", "", "{\"id\":9007199254740993}",
          "9007199254740993");
    found("a JSON fraction", "capture t json $.p", "", "{\"p\":0.25}", "0.25");
    found("JSON true", "capture t json $.ok", "", "{\"ok\":true}", "true");
    found("JSON null is found", "capture t json $.x", "", "{\"x\":null}", "null");
    found("an empty JSON text is found", "capture t json $.t", "", "{\"t\":\"\"}", "");
    // An object is handed on as compact JSON, with the blanks of the body dropped.
    found("a JSON object as compact JSON", "capture t json $.o", "",
          "{\"o\": {\"a\": 1, \"b\": [ 1 , 2 ]}}", "{\"a\":1,\"b\":[1,2]}");
    found("a JSON line end kept as a byte", "capture t json $.t", "", "{\"t\":\"a\\r\\nb\"}",
          "a\r\nb");
    // A header value is trimmed: the blanks around /orders/7 are dropped.
    found("a header's value", "capture order header Location", "Location:  /orders/7 \r\n", "",
          "/orders/7");
    // The lower-case name matches Set-Cookie, and only the first field's value is captured.
    found("the first of several fields", "capture c header set-cookie",
          "Set-Cookie: a=1\r\nSet-Cookie: b=2\r\n", "", "a=1");
    missed("a header that is not there", "capture order header Location", "X: 1\r\n", "",
           "capture order: header Location: missing");
    missed("a JSON field that is not there", "capture token json $.token", "", "{\"t\":1}",
           "capture token: json $.token: missing");
    missed("a body that is no JSON", "capture token json $.token", "", "<html>",
           "capture token: json $.token: the body is no JSON (at byte 1: illegal value)");
}

// Each row's text holds exactly one capture.
void TestExpectations::captures() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, body);
    QFETCH(bool, found);
    QFETCH(QByteArray, value);
    QFETCH(QString, failure);

    const CheckReport report = checkAnswer(parsed(text), answer(200, header, body));
    QCOMPARE(report.captures.size(), 1);
    const CaptureResult& capture = report.captures.first();
    QCOMPARE(capture.found, found);
    QCOMPARE(capture.value, value);
    QCOMPARE(capture.failure, failure);
    // A capture that finds nothing fails its request.
    QCOMPARE(report.passed(), found);
}

// Every row is checked against status 201, a Location header and the body {"id":7}.
void TestExpectations::verdictAndSummary_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("summary");

    // Every row is checked on the same answer.
    QTest::newRow("every check holds") << QByteArray("status 201\nheader Location exists\n"
                                                     "json $.id == 7")
                                       << true << "3 checks passed";
    QTest::newRow("one check") << QByteArray("status 201") << true << "1 check passed";
    QTest::newRow("captures named after the checks")
        << QByteArray("status 201\ncapture id json $.id\ncapture order header Location") << true
        << "1 check passed, captured id, order";
    QTest::newRow("captures alone") << QByteArray("capture id json $.id") << true << "captured id";
    QTest::newRow("a file of comments passes a whole answer")
        << QByteArray("# later") << true << "nothing to check";
    // Failures are joined with semicolons, followed by how many of how many checks failed: 2 of 3.
    QTest::newRow("each failure named, with how many of how many")
        << QByteArray("status 200\nheader Location exists\nbody contains pending") << false
        << "failed: status: expected 200, got 201; body lacks pending, got {\"id\":7} (2 of 3 "
           "checks)";
    // With every check holding, the summary has no count, only the capture's failure.
    QTest::newRow("a capture that finds nothing fails, the checks holding")
        << QByteArray("status 201\ncapture token json $.token") << false
        << "failed: capture token: json $.token: missing";
    // The count covers checks only: the capture's failure is listed but not counted, so it reads 1
    // of 1 check.
    QTest::newRow("a failed check and a failed capture")
        << QByteArray("status 200\ncapture token json $.token") << false
        << "failed: status: expected 200, got 201; capture token: json $.token: missing (1 of 1 "
           "check)";
}

void TestExpectations::verdictAndSummary() {
    QFETCH(QByteArray, text);
    QFETCH(bool, passed);
    QFETCH(QString, summary);
    const CheckReport report =
        checkAnswer(parsed(text), answer(201, "Location: /orders/7\r\n", "{\"id\":7}"));
    QCOMPARE(report.passed(), passed);
    QCOMPARE(report.summary(), summary);
}

void TestExpectations::noWholeAnswerChecksNothing() {
    // A 404 cut short, a refused connection: whatever the file asks, nothing
    // passes, not even a file with no checks, and no capture hands anything on.
    AnswerFacts cut = answer(404, "Location: /x\r\n", "{\"token\":\"t\"}");
    // Only whole is cleared; status, header and body remain, and still nothing may be checked.
    cut.whole = false;
    for (const QByteArray& text :
         {QByteArray("status 404\ncapture token json $.token"), QByteArray("# nothing")}) {
        const CheckReport report = checkAnswer(parsed(text), cut);
        QVERIFY(!report.passed());
        QVERIFY(report.checks.isEmpty());
        QVERIFY(report.captures.isEmpty());
        QCOMPARE(report.summary(), QStringLiteral("checks not made: no whole answer"));
    }
}

// Covers equals-file: the file is read at parse time relative to the given folder, and the failure
// text shows where the body and the file part.
void TestExpectations::equalsFile() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("expected")));
    const QByteArray order = "{\"id\":7,\"state\":\"created\"}\n";
    writeFile(folder.filePath(QStringLiteral("expected/order.json")), order);

    // Read relative to the folder of expect.txt, not the working folder.
    const ExpectationsParse parse =
        parseExpectations("status 201\nbody equals-file expected/order.json", folder.path());
    QVERIFY2(parse.ok(), qPrintable(parse.message(QStringLiteral("expect.txt"))));
    // The file's bytes are loaded into the check's text at parse time, so later changes to the
    // file do not affect this parse.
    QCOMPARE(parse.expectations.checks.at(1).text, order);

    const auto failures = [&](const QByteArray& body) {
        return failuresOf(checkAnswer(parse.expectations, answer(201, "", body)));
    };
    QCOMPARE(failures(order), QStringList());
    QCOMPARE(
        failures("{\"id\":7,\"state\":\"pending\"}\n"),
        QStringList{"body differs from expected/order.json after 17 bytes: got pending\"}\\x0a, "
                    "expected created\"}\\x0a"});
    // The file holds 27 bytes; a body one byte shorter is reported by its size, not by a position.
    QCOMPARE(failures(order.chopped(1)),
             QStringList{"body differs from expected/order.json: got 26 bytes, the file has 27 "
                         "bytes"});
    QCOMPARE(failures(order + "\n"),
             QStringList{"body differs from expected/order.json: got 28 bytes, the file has 27 "
                         "bytes"});

    // A secret in the file is masked before it is escaped, as one in the
    // answer is: a backslash in it would not be found in its escaped form.
    writeFile(folder.filePath(QStringLiteral("expected/token.txt")), "k=s\\3\n");
    const ExpectationsParse token =
        parseExpectations("body equals-file expected/token.txt", folder.path());
    QVERIFY(token.ok());
    Values values;
    // t is defined as s\3 with true; in the failure, the file's remaining bytes show *** where
    // that value stood, followed by the escaped line end.
    QVERIFY(values.define("t", "s\\3", true));
    QCOMPARE(failuresOf(checkAnswer(token.expectations, answer(200, "", "k=x\n"), &values)),
             QStringList{"body differs from expected/token.txt after 2 bytes: got x\\x0a, "
                         "expected ***\\x0a"});
}

void TestExpectations::equalsFileRefusedBeforeSending() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("expected")));
    QVERIFY(::mkfifo(QFile::encodeName(folder.filePath(QStringLiteral("pipe"))).constData(),
                     0600) == 0);
    // One byte above CheckedBytesMax, which the message reports as larger than 16.0 MiB.
    writeFile(folder.filePath(QStringLiteral("large")), QByteArray(CheckedBytesMax + 1, 'x'));

    const auto refusal = [&](const QByteArray& line) {
        const ExpectationsParse parse = parseExpectations("status 200\n" + line, folder.path());
        return parse.message(QStringLiteral("expect.txt"));
    };
    QCOMPARE(refusal("body equals-file expected/order.json"),
             QStringLiteral("expect.txt:2: cannot read expected/order.json: No such file or "
                            "directory"));
    // A directory given as the file is refused with the system's error text.
    QCOMPARE(refusal("body equals-file expected"),
             QStringLiteral("expect.txt:2: cannot read expected: Is a directory"));
    // A pipe would wait for a writer for ever.
    QCOMPARE(refusal("body equals-file pipe"),
             QStringLiteral("expect.txt:2: cannot read pipe: a named pipe, not a regular file"));
    QCOMPARE(refusal("body equals-file large"),
             QStringLiteral("expect.txt:2: cannot read large: larger than 16.0 MiB, the most a "
                            "check reads"));
}

// Covers readExpectations on a folder: no file, a good file, a bad file, a dangling link and a
// directory in place of the file.
void TestExpectations::readsFolder() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QLatin1String(ExpectationsFileName));

    // No expect.txt: nothing to check, and no error.
    ExpectationsParse parse = readExpectations(folder.path());
    QVERIFY(parse.ok());
    // With no file, present is false and ok() is true: the folder simply has nothing to check.
    QVERIFY(!parse.present);

    // CR LF line ends are read as in parseExpectations.
    writeFile(file, "status 201\r\ncapture token json $.token\r\n");
    parse = readExpectations(folder.path());
    QVERIFY(parse.ok());
    QVERIFY(parse.present);
    QCOMPARE(describe(parse.expectations),
             QStringList({"1: status 201", "2: capture token json $.token"}));

    writeFile(file, "status 201\nstatus OK\n");
    parse = readExpectations(folder.path());
    // The message carries the line, 2, of the bad status.
    QCOMPARE(parse.message(QStringLiteral("req/expect.txt")),
             QStringLiteral("req/expect.txt:2: status: not a status code from 100 to 599: OK"));

    // A link named expect.txt that leads nowhere meant checks: it is no
    // folder without any.
    QVERIFY(QFile::remove(file));
    QVERIFY(QFile::link(folder.filePath(QStringLiteral("gone.txt")), file));
    parse = readExpectations(folder.path());
    // A dangling link still counts as present, so the read fails instead of checking nothing.
    QVERIFY(parse.present);
    QCOMPARE(parse.message(QStringLiteral("req/expect.txt")),
             QStringLiteral("cannot read req/expect.txt: No such file or directory"));

    QVERIFY(QFile::remove(file));
    // A directory named expect.txt is refused as unreadable.
    QVERIFY(QDir(folder.path()).mkdir(QLatin1String(ExpectationsFileName)));
    parse = readExpectations(folder.path());
    QCOMPARE(parse.message(QStringLiteral("req/expect.txt")),
             QStringLiteral("cannot read req/expect.txt: Is a directory"));
}

QTEST_GUILESS_MAIN(TestExpectations)
#include "tst_expectations.moc"
