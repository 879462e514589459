// Values in the setting files: which braces are placeholders, what goes in,
// what is refused and where, what the log shows of a secret, and that a run
// without values sends every byte as written.

#include "runner/PostRunJob.h"
#include "runner/Values.h"
#include "support/LoopbackServer.h"
#include "support/RunJobFixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace runner;
using namespace jobtest;
using Kind = ValueProblem::Kind;
using Reason = RunOutcome::Reason;

// Registering these enums as metatypes lets QTest data columns hold them; without it,
// addColumn<SettingKind> and QFETCH of a SettingKind or Kind column would not compile.
Q_DECLARE_METATYPE(runner::SettingKind)
Q_DECLARE_METATYPE(runner::ValueProblem::Kind)

namespace {

// Values from "name=value" texts; "!name=value" defines a secret.
Values valuesOf(const QList<QByteArray>& definitions) {
    // Splits at the first '=' only, so "q=a=b" defines q as "a=b", and "e=" defines e as empty.
    // For "!t=s3cr3t" the '!' is dropped, leaving "t=s3cr3t"; equals is 1, so the name is "t" and
    // the value "s3cr3t", defined as a secret.
    Values values;
    // Taken by value so that removing the '!' edits a copy and not the caller's list.
    for (QByteArray definition : definitions) {
        const bool secret = definition.startsWith('!');
        if (secret)
            definition.remove(0, 1);
        const qsizetype equals = definition.indexOf('=');
        // A name that define refuses ends the whole test process through qFatal, so a bad row
        // cannot pass unnoticed.
        if (!values.define(definition.left(equals), definition.mid(equals + 1), secret))
            qFatal("no value name in %s", definition.constData());
    }
    return values;
}

// Placeholders as "name@line", for readable comparisons.
QList<QByteArray> named(const QList<Placeholder>& placeholders) {
    QList<QByteArray> names;
    // Each placeholder becomes "name@line", e.g. {"host", 3} gives "host@3", so a failed
    // comparison prints readable text.
    for (const Placeholder& each : placeholders)
        names.append(each.name + '@' + QByteArray::number(each.line));
    return names;
}

// The run's input from its three setting files, without the TRACE: these
// tests look at the POST.
RunInput postOnly(Settings& settings, const QByteArray& url, const QByteArray& headers,
                  const QByteArray& body) {
    // Tracing is switched off so that the server sees only the POST, and its request list holds
    // exactly one entry.
    RunInput in = settings.input(url, headers, body);
    in.tracing = false;
    return in;
}

// The head the client writes around the custom lines, for a POST of `body`.
QByteArray postRequest(const QByteArray& target, const QByteArray& customLines,
                       const QByteArray& host, const QByteArray& body) {
    // Content-Length is the size of body as given, so callers must pass the body as the run sends
    // it, with its line ends already changed, for the length and the bytes to match.
    return "POST " + target + " HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n" + customLines + "Host: " + host +
           "\r\nAccept: text/html, */*\r\nAccept-Encoding: identity\r\n"
           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n" +
           body;
}

// The Content-Length of 10 matches the ten digits, so the client reads a complete answer and the
// run can end without a failure.
const QByteArray Ok10 = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";

} // namespace

// Each slot ending in _data supplies rows to the slot of the same name without the suffix; QTest
// runs that slot once per row.
class TestValues : public QObject {
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void substitution_data();
    void substitution();
    void placeholdersTheRunSends_data();
    void placeholdersTheRunSends();
    void masking_data();
    void masking();
    void maskingFrom_data();
    void maskingFrom();
    void aSecretRedefinedStaysMasked();
    void runSendsTheValues();
    void runWithoutValuesSendsEveryByteAsWritten();
    void secretsNeverReachTheLog();
    void refusedValueEndsTheRunBeforeSending_data();
    void refusedValueEndsTheRunBeforeSending();
};

// The rows expect a name to start with an ASCII letter or underscore and to go on with ASCII
// letters, digits or underscores; each of the other rows breaks that rule in one way.
void TestValues::names_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("letters") << QByteArray("token") << true;
    QTest::newRow("as an environment variable") << QByteArray("CI_JOB_TOKEN2") << true;
    QTest::newRow("underscore alone") << QByteArray("_") << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("digit first") << QByteArray("1st") << false;
    QTest::newRow("dash") << QByteArray("api-key") << false;
    QTest::newRow("dot") << QByteArray("a.b") << false;
    QTest::newRow("blank") << QByteArray("a b") << false;
    QTest::newRow("JSON quote") << QByteArray("\"a\":1") << false;
    QTest::newRow("not ASCII") << QByteArray("cl\xc3\xa9") << false;
}

void TestValues::names() {
    QFETCH(QByteArray, name);
    QFETCH(bool, valid);

    QCOMPARE(isValueName(name), valid);
    // What can be defined is exactly what the files can name: a name the
    // scanner skips could never be put in, one it takes could never be defined.
    Values values;
    // define must accept exactly the names isValueName accepts, and a refused define must leave
    // the values empty.
    QCOMPARE(values.define(name, "v"), valid);
    QCOMPARE(values.isEmpty(), !valid);
    const QList<Placeholder> found = placeholdersIn("x{{" + name + "}}y");
    QCOMPARE(found.size(), valid ? 1 : 0);
    // Only "other" is defined, so a valid name becomes an undefined placeholder and is reported as
    // a problem; an invalid name is plain text, so nothing is refused.
    const Substituted put =
        substituteValues("x{{" + name + "}}y", valuesOf({"other=1"}), SettingKind::Body);
    QCOMPARE(put.problem.isProblem(), valid);
}

void TestValues::substitution_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("values");
    QTest::addColumn<SettingKind>("kind");
    QTest::addColumn<int>("firstLine");
    QTest::addColumn<QByteArray>("expected"); // when nothing is refused
    QTest::addColumn<Kind>("problem");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("line");

    const QList<QByteArray> none;
    const auto body = SettingKind::Body;
    const auto header = SettingKind::Header;
    const auto url = SettingKind::Url;
    auto put = [](const char* row, const QByteArray& text, const QList<QByteArray>& values,
                  SettingKind kind, const QByteArray& expected) {
        QTest::newRow(row) << text << values << kind << 1 << expected << Kind::None << QByteArray()
                           << 0;
    };
    // Refused rows carry an empty expected text, since substitution compares the text only when
    // nothing is refused.
    auto refused = [](const char* row, const QByteArray& text, const QList<QByteArray>& values,
                      SettingKind kind, int firstLine, Kind problem, const QByteArray& name,
                      int line) {
        QTest::newRow(row) << text << values << kind << firstLine << QByteArray() << problem << name
                           << line;
    };

    put("defined name replaced", "x={{a}};", {"a=1"}, body, "x=1;");
    put("same name twice", "{{a}}-{{a}}", {"a=1"}, body, "1-1");
    put("adjacent placeholders", "{{a}}{{b}}", {"a=1", "b=22"}, body, "122");
    put("value with = in it", "{{q}}", {"q=a=b"}, body, "a=b");
    put("empty value", "X-A: {{e}}", {"e="}, header, "X-A: ");
    put("no values: braces sent as written", "{{x}} and {{y}}\n", none, body, "{{x}} and {{y}}\n");
    put("no values: even an empty header line stays", "{{x}}", none, header, "{{x}}");
    put("JSON braces are text", "{\"a\":{{\"b\":1}}}", {"a=1"}, body, "{\"a\":{{\"b\":1}}}");
    put("blanks inside are text", "{{ a }}", {"a=1"}, body, "{{ a }}");
    put("empty braces are text", "{{}}", {"a=1"}, body, "{{}}");
    put("digit first is text", "{{1a}}", {"a=1"}, body, "{{1a}}");
    put("dash is text", "{{a-b}}", {"a=1"}, body, "{{a-b}}");
    put("unclosed braces are text", "{{a} {{a", {"a=1"}, body, "{{a} {{a");
    // The inner "{{a}}" is taken as the placeholder, so one outer brace stays on each side:
    // "{{{a}}}" becomes "{1}".
    put("triple braces keep the outer ones", "{{{a}}}", {"a=1"}, body, "{1}");
    // A value is not scanned again, so a value holding "{{b}}" is sent as those bytes even though
    // b is undefined.
    put("a value is put in once", "{{a}}", {"a={{b}}"}, body, "{{b}}");
    put("CR LF ends no name", "x\r\n{{a}}\r\n", {"a=1"}, body, "x\r\n1\r\n");
    put("line break kept in the body", "[{{v}}]", {"v=a\r\nb\n"}, body, "[a\r\nb\n]");
    put("any byte kept in the body", "{{v}}", {QByteArray("v=\0\x1a\xff", 5)}, body,
        QByteArray("\0\x1a\xff", 3));
    put("placeholders in the URL", "http://{{host}}:{{port}}/p", {"host=h", "port=81"}, url,
        "http://h:81/p");
    refused("undefined: its line", "one\ntwo {{a}}\nthree {{x}}\n", {"a=1"}, body, 1,
            Kind::Undefined, "x", 3);
    refused("first of two undefined", "{{p}}\n{{q}}", {"a=1"}, body, 1, Kind::Undefined, "p", 1);
    refused("names are case sensitive", "{{Token}}", {"token=1"}, body, 1, Kind::Undefined, "Token",
            1);
    refused("lines counted on from the first", "X-A: {{x}}", {"a=1"}, header, 4, Kind::Undefined,
            "x", 4);
    refused("lines of a CR LF file", "x\r\n{{a}}\r\n{{z}}\r\n", {"a=1"}, body, 1, Kind::Undefined,
            "z", 3);
    refused("lines of a loaded body (LF CR)", "a\n\r{{z}}\n\r", {"a=1"}, body, 1, Kind::Undefined,
            "z", 2);
    // A CR LF in a value would split the header line in two; the refusal names the placeholder and
    // the line it is on, here firstLine 2.
    refused("CR LF into a header line", "X-T: {{v}}", {"v=1\r\nX-Evil: 1"}, header, 2,
            Kind::LineBreak, "v", 2);
    refused("lone CR into a header line", "X-T: {{v}}", {"v=1\rX"}, header, 1, Kind::LineBreak, "v",
            1);
    refused("LF into the URL", "http://h/{{v}}", {"v=p HTTP/1.0\nX: 1"}, url, 1, Kind::LineBreak,
            "v", 1);
    refused("header line emptied", "{{e}}{{f}}", {"e=", "f="}, header, 3, Kind::EmptyLine, "e", 3);
}

void TestValues::substitution() {
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, values);
    QFETCH(SettingKind, kind);
    QFETCH(int, firstLine);
    QFETCH(QByteArray, expected);
    QFETCH(Kind, problem);
    QFETCH(QByteArray, name);
    QFETCH(int, line);

    // Substitutes with the row's firstLine and checks the kind, name and line of the problem even
    // when there is none, so a stray name or line on success also fails.
    const Substituted put = substituteValues(text, valuesOf(values), kind, firstLine);
    QCOMPARE(put.problem.kind, problem);
    QCOMPARE(put.problem.name, name);
    QCOMPARE(put.problem.line, line);
    if (problem == Kind::None)
        QCOMPARE(put.text, expected);
}

void TestValues::placeholdersTheRunSends_data() {
    QTest::addColumn<SettingKind>("kind");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QList<QByteArray>>("found");

    QTest::newRow("URL: only the first setting line")
        << SettingKind::Url << QByteArray("// {{c}}\n\nhttp://{{host}}/{{p}}\nhttp://{{later}}/\n")
        << QList<QByteArray>{"host@3", "p@3"};
    QTest::newRow("URL: no setting line")
        << SettingKind::Url << QByteArray("// {{c}}\n") << QList<QByteArray>{};
    QTest::newRow("header: comment lines need no value")
        << SettingKind::Header << QByteArray("/X-Old: {{old}}\r\nX-A: {{a}}\r\n\r\nX-B: {{b}}{{c}}")
        << QList<QByteArray>{"a@2", "b@4", "c@4"};
    QTest::newRow("header: Ctrl-Z ends the line's text")
        << SettingKind::Header << QByteArray("X-A: {{a}}\x1a{{b}}\nX-C: {{c}}\n")
        << QList<QByteArray>{"a@1", "c@2"};
    QTest::newRow("body: every line, CR LF")
        << SettingKind::Body << QByteArray("{\r\n  \"t\": \"{{t}}\"\r\n}\r\n/{{u}}")
        << QList<QByteArray>{"t@2", "u@4"};
    QTest::newRow("body: Ctrl-Z ends the file")
        << SettingKind::Body << QByteArray("{{a}}\n\x1a{{b}}\n") << QList<QByteArray>{"a@1"};
    // The run drops the CR, so it sends the placeholder: a check of the
    // raw bytes would miss it.
    QTest::newRow("body: a lone CR dropped as the run drops it")
        << SettingKind::Body << QByteArray("x\n{{to\rken}}\n") << QList<QByteArray>{"token@2"};
}

void TestValues::placeholdersTheRunSends() {
    QFETCH(SettingKind, kind);
    QFETCH(QByteArray, file);
    QFETCH(QList<QByteArray>, found);

    Settings settings;
    const QString path = settings.write("set.txt", file);
    // Starting with a stale entry shows that the call replaces the list instead of appending to
    // it.
    QList<Placeholder> placeholders = {{"stale", 9}};
    QVERIFY(placeholdersInFile(path, kind, placeholders));
    QCOMPARE(named(placeholders), found);

    QString why;
    // A file that cannot be read makes the call return false and explain why.
    QVERIFY(!placeholdersInFile(settings.dir.filePath("missing.txt"), kind, placeholders, &why));
    QVERIFY(!why.isEmpty());
}

void TestValues::masking_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("values");
    QTest::addColumn<QByteArray>("shown");

    // Every occurrence of a secret becomes "***", and occurrences that overlap are merged into one
    // "***".
    QTest::newRow("every place") << QByteArray("k=s3cr3t&again=s3cr3t")
                                 << QList<QByteArray>{"!t=s3cr3t"} << QByteArray("k=***&again=***");
    QTest::newRow("a plain value is shown")
        << QByteArray("k=public") << QList<QByteArray>{"p=public"} << QByteArray("k=public");
    QTest::newRow("no secret in the text")
        << QByteArray("nothing here") << QList<QByteArray>{"!t=s3cr3t"}
        << QByteArray("nothing here");
    // abcd covers offsets 1 to 4 and cdef covers 3 to 6; together they cover 1 to 6, leaving
    // "x***x". The next row shows the order of definition makes no difference.
    QTest::newRow("overlapping secrets: one stretch")
        << QByteArray("xabcdefx") << QList<QByteArray>{"!a=abcd", "!b=cdef"} << QByteArray("x***x");
    QTest::newRow("overlapping secrets, the later one defined first")
        << QByteArray("xabcdefx") << QList<QByteArray>{"!b=cdef", "!a=abcd"} << QByteArray("x***x");
    QTest::newRow("a secret inside another")
        << QByteArray("longsecret secret") << QList<QByteArray>{"!s=secret", "!l=longsecret"}
        << QByteArray("*** ***");
    // aba is found at offset 1 and again at 3, so the matches overlap and cover 1 to 5: "-***-".
    QTest::newRow("one secret overlapping itself")
        << QByteArray("-ababa-") << QList<QByteArray>{"!s=aba"} << QByteArray("-***-");
    // abc covers offsets 1 to 3, cdef 3 to 6 and fgh 6 to 8, so each overlaps the next and all
    // three merge into one stretch.
    QTest::newRow("a chain of three")
        << QByteArray("<abcdefgh>") << QList<QByteArray>{"!a=abc", "!c=fgh", "!b=cdef"}
        << QByteArray("<***>");
    QTest::newRow("empty secret hides nothing")
        << QByteArray("text") << QList<QByteArray>{"!e="} << QByteArray("text");
    // The two x bytes at offsets 1 and 3 are separate matches, so each gets its own "***".
    QTest::newRow("one-byte secret masks each such byte")
        << QByteArray("axbx") << QList<QByteArray>{"!s=x"} << QByteArray("a***b***");
    QTest::newRow("secret with line ends")
        << QByteArray("1p\r\nq2") << QList<QByteArray>{"!s=p\r\nq"} << QByteArray("1***2");
}

void TestValues::masking() {
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, values);
    QFETCH(QByteArray, shown);

    QCOMPARE(maskSecrets(text, valuesOf(values)), shown);
}

void TestValues::maskingFrom_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("values");
    QTest::addColumn<int>("from");
    QTest::addColumn<QByteArray>("shown");

    const QList<QByteArray> secret{"!t=s3cr3t"};
    // The result is the masked text from offset from onward. Here it starts at offset 1, so "a" is
    // dropped and the secret that follows is masked.
    QTest::newRow("from before the secret")
        << QByteArray("ab s3cr3t") << secret << 1 << QByteArray("b ***");
    // Offset 4 is inside the secret, which spans offsets 2 to 7; no byte of its remaining part is
    // shown, only "***" and then ";x".
    QTest::newRow("from inside the secret: none of its rest")
        << QByteArray("k=s3cr3t;x") << secret << 4 << QByteArray("***;x");
    QTest::newRow("from its first byte")
        << QByteArray("k=s3cr3t") << secret << 2 << QByteArray("***");
    // Offset 6 is the first byte after the secret, so nothing is masked in what is shown.
    QTest::newRow("from right after it")
        << QByteArray("s3cr3t-tail") << secret << 6 << QByteArray("-tail");
    // Offset 2 is inside abcd, whose merged stretch with cdef runs from 1 to 6, so the whole
    // remaining stretch is one "***".
    QTest::newRow("from inside one of two overlapping secrets")
        << QByteArray("xabcdefx") << QList<QByteArray>{"!a=abcd", "!b=cdef"} << 2
        << QByteArray("***x");
    QTest::newRow("from inside a secret that overlaps itself")
        << QByteArray("-ababa-") << QList<QByteArray>{"!s=aba"} << 2 << QByteArray("***-");
    // The value is not a secret, so the text from offset 4 shows as it is.
    QTest::newRow("no secrets") << QByteArray("k=s3cr3t") << QList<QByteArray>{"p=s3cr3t"} << 4
                                << QByteArray("cr3t");
}

// A quote that starts inside a secret (where a body first differs from a
// file) shows none of it.
void TestValues::maskingFrom() {
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, values);
    QFETCH(int, from);
    QFETCH(QByteArray, shown);

    QCOMPARE(maskSecretsFrom(text, from, valuesOf(values)), shown);
}

void TestValues::aSecretRedefinedStaysMasked() {
    // A capture may define a name again: what the log showed masked before
    // must not show now, and the new value is as secret as the name.
    Values values;
    QVERIFY(values.define("token", "first-secret", true));
    // Redefining the name without the secret flag keeps it secret and replaces its value.
    QVERIFY(values.define("token", "second-value"));
    QVERIFY(values.isSecret("token"));
    QCOMPARE(*values.find("token"), QByteArray("second-value"));
    // Both the earlier and the current value are masked.
    QCOMPARE(maskSecrets("first-secret second-value", values), QByteArray("*** ***"));
}

void TestValues::runSendsTheValues() {
    LoopbackServer server({CannedReply::close(Ok10)});
    QVERIFY(server.isListening());
    const QByteArray port = QByteArray::number(server.port());
    Settings settings;
    // The placeholders in the URL file's comment line and in the '/' header comment line are left
    // undefined; the run must not need them.
    RunInput input =
        postOnly(settings, "// {{unset}}\nhttp://{{host}}:{{port}}/{{path}}?k={{key}}\n",
                 "X-Token: {{token}}\r\n/X-Off: {{unset}}\r\nX-Two: {{a}}{{a}}\r\n",
                 "{\"t\":\"{{token}}\",\n\"raw\":\"{{ not }}\"}\n");
    input.values =
        valuesOf({"host=127.0.0.1", "port=" + port, "path=items", "key=K1", "token=T-9", "a=ab"});

    const Finished run = runToEnd(std::move(input));
    QCOMPARE(run.result.outcome.reason, Reason::None);
    // The body file's LF line ends arrive as LF followed by CR, and "{{ not }}" stays as text
    // because of its blanks.
    const QByteArray body = "{\"t\":\"T-9\",\n\r\"raw\":\"{{ not }}\"}\n\r";
    // The comment header line is not sent, and "{{a}}{{a}}" becomes "abab".
    QCOMPARE(server.requests(),
             QList<QByteArray>{postRequest("/items?k=K1", "X-Token: T-9\r\nX-Two: abab\r\n",
                                           "127.0.0.1:" + port, body)});
    // The log shows the request as sent.
    QVERIFY(run.entries.contains("[CLIENT] Request server URL = http://127.0.0.1:" + port +
                                 "/items?k=K1"));
    // The log shows the header lines and the body after substitution, not the text of the setting
    // files.
    QVERIFY(run.entries.contains("X-Token: T-9\r\nX-Two: abab\r\n"));
    QVERIFY(run.entries.contains(body));
}

void TestValues::runWithoutValuesSendsEveryByteAsWritten() {
    LoopbackServer server({CannedReply::close(Ok10)});
    QVERIFY(server.isListening());
    const QByteArray port = QByteArray::number(server.port());
    Settings settings;
    // No values are defined, so no placeholder is refused, not even the header line made only of
    // "{{line}}".
    RunInput input = postOnly(settings, "http://127.0.0.1:" + port + "/p?q={{q}}",
                              "X-T: {{token}}\r\n{{line}}\r\n", "{{x}}{\"a\":{{b}}}\n");

    const Finished run = runToEnd(std::move(input));
    QCOMPARE(run.result.outcome.reason, Reason::None);
    // The only change the run makes is the CR after the body's final LF.
    QCOMPARE(server.requests(),
             QList<QByteArray>{postRequest("/p?q={{q}}", "X-T: {{token}}\r\n{{line}}\r\n",
                                           "127.0.0.1:" + port, "{{x}}{\"a\":{{b}}}\n\r")});
}

void TestValues::secretsNeverReachTheLog() {
    const QByteArray secret = "Zq7-secret";
    // The server echoes the secret in a reply header, so masking must also cover what comes back.
    LoopbackServer server({CannedReply::close("HTTP/1.0 200 OK\r\nX-Echo: " + secret +
                                              "\r\nContent-Length: 10\r\n\r\n0123456789")});
    QVERIFY(server.isListening());
    const QByteArray port = QByteArray::number(server.port());
    Settings settings;
    RunInput input =
        postOnly(settings, "http://127.0.0.1:" + port + "/p?key={{token}}",
                 "X-Token: {{token}}\r\nX-Plain: {{user}}\r\n", "{\"token\":\"{{token}}\"}");
    // Only token is a secret; user is plain and is shown in the log.
    input.values = valuesOf({"!token=" + secret, "user=alice"});

    const Finished run = runToEnd(std::move(input));
    QCOMPARE(run.result.outcome.reason, Reason::None);
    // The wire carries the secret everywhere it was put.
    const QByteArray body = "{\"token\":\"" + secret + "\"}\n\r";
    // Masking affects only what is logged: the request carries the secret in the URL, the header
    // line and the body.
    QCOMPARE(server.requests(),
             QList<QByteArray>{postRequest("/p?key=" + secret,
                                           "X-Token: " + secret + "\r\nX-Plain: alice\r\n",
                                           "127.0.0.1:" + port, body)});
    // No entry shows it: not the URL, a header line, the body, nor the
    // server's header echoing it.
    for (const QByteArray& entry : run.entries)
        QVERIFY2(!entry.contains(secret), entry.constData());
    // Each place where the secret appeared in the log shows "***", while the plain user value
    // stays readable.
    QVERIFY(run.entries.contains("[CLIENT] Request server URL = http://127.0.0.1:" + port +
                                 "/p?key=***"));
    QVERIFY(run.entries.contains("X-Token: ***\r\nX-Plain: alice\r\n"));
    QVERIFY(run.entries.contains("{\"token\":\"***\"}\n\r"));
    // The echoed reply header is masked in the log too.
    QVERIFY(run.entries.contains("X-Echo: ***\r\nContent-Length: 10\r\n"));
    // What is held is the answer as it came; the outputs made of it mask
    // on their own.
    QVERIFY(run.result.header.contains(secret));
}

void TestValues::refusedValueEndsTheRunBeforeSending_data() {
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<QByteArray>>("values");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("lastEntry");
    QTest::addColumn<QString>("line");

    // %PORT% is replaced by the server's port in the test, since the port is known only at run
    // time.
    const QByteArray url = "http://127.0.0.1:%PORT%/";
    QTest::newRow("undefined in the URL")
        << QByteArray("// {{c}}\nhttp://127.0.0.1:%PORT%/{{path}}") << QByteArray() << QByteArray()
        << QList<QByteArray>{"a=1"} << "url.txt"
        << QByteArray("[CLIENT] ERROR : failed to load URL file.")
        << "url.txt:2: {{path}} is not defined";
    QTest::newRow("undefined in a header line")
        << url << QByteArray("X-A: {{a}}\r\n/skip {{nope}}\r\nX-T: {{token}}\r\n") << QByteArray()
        << QList<QByteArray>{"a=1"} << "headers.txt"
        << QByteArray("[CLIENT] ERROR : failed to load HEADER file.")
        << "headers.txt:3: {{token}} is not defined";
    QTest::newRow("undefined in the body")
        << url << QByteArray("X-A: {{a}}") << QByteArray("{\n\"k\": \"{{k}}\"\n}")
        << QList<QByteArray>{"a=1"} << "body.txt"
        << QByteArray("[CLIENT] ERROR : failed to load BODY file.")
        << "body.txt:2: {{k}} is not defined";
    // The value is a secret; the expected message names only the placeholder and the line, never
    // the value.
    QTest::newRow("a line break into a header line")
        << url << QByteArray("X-T: {{v}}") << QByteArray() << QList<QByteArray>{"!v=1\r\nX-Evil: 1"}
        << "headers.txt" << QByteArray("[CLIENT] ERROR : failed to load HEADER file.")
        << "headers.txt:1: the value of {{v}} holds a line break, which would add a line to "
           "the request's head";
    QTest::newRow("a line break into the URL")
        << QByteArray("http://127.0.0.1:%PORT%/{{v}}") << QByteArray() << QByteArray()
        << QList<QByteArray>{"v=p HTTP/1.0\nX-Evil: 1"} << "url.txt"
        << QByteArray("[CLIENT] ERROR : failed to load URL file.")
        << "url.txt:1: the value of {{v}} holds a line break, which would add a line to the "
           "request's head";
    QTest::newRow("a header line emptied")
        << url << QByteArray("X-A: 1\n{{e}}\nX-B: 2\n") << QByteArray() << QList<QByteArray>{"e="}
        << "headers.txt" << QByteArray("[CLIENT] ERROR : failed to load HEADER file.")
        << "headers.txt:2: the line is empty once {{e}} is put in, which would end the "
           "request's head";
}

void TestValues::refusedValueEndsTheRunBeforeSending() {
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, headers);
    QFETCH(QByteArray, body);
    QFETCH(QList<QByteArray>, values);
    QFETCH(QString, file);
    QFETCH(QByteArray, lastEntry);
    QFETCH(QString, line);

    LoopbackServer server({CannedReply::close(Ok10)});
    QVERIFY(server.isListening());
    Settings settings;
    // replace edits the fetched copy in place and returns it, so the URL passed in already holds
    // the port.
    RunInput input =
        postOnly(settings, url.replace("%PORT%", QByteArray::number(server.port())), headers, body);
    input.values = valuesOf(values);

    const Finished run = runToEnd(std::move(input));
    // The log holds exactly two entries, so nothing after the failed load was logged.
    QCOMPARE(run.entries, (QList<QByteArray>{"[CLIENT] Load setting files...", lastEntry}));
    QCOMPARE(run.result.end, RunResult::End::LoadFailed);
    const RunOutcome& outcome = run.result.outcome;
    QCOMPARE(outcome.reason, Reason::ValueRefused);
    // The outcome names the full path of the setting file that was refused.
    QCOMPARE(outcome.settingFile, settings.dir.filePath(file));
    QVERIFY(!outcome.passed());
    // The outcome's line reads "file:line: message", matching the row's expected line.
    QCOMPARE(outcomeLine(outcome).text(), line);
    // No connection at all shows that the refusal happened before any connect, not only before any
    // send.
    QCOMPARE(server.connections(), 0);
}

QTEST_GUILESS_MAIN(TestValues)
#include "tst_values.moc"
