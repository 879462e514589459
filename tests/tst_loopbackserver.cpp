// The shared loopback test server and the golden exchange files: the HTTP
// tests trust both, so both are checked here against plain sockets.

#include "support/GoldenExchange.h"
#include "support/LoopbackServer.h"
#include "support/TestSocket.h"

#include <QFile>
#include <QtTest>

namespace {

// The bytes after the head of an HTTP message, and its first Content-Length.
QByteArray bodyOf(const QByteArray& message) {
    // The head ends at the first CRLF CRLF, and adding 4 skips those four bytes; with no blank
    // line there is no body at all. For example, "A\r\n\r\nxy" finds the blank line at index 1 and
    // returns mid(5), which is "xy".
    const qsizetype end = message.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : message.mid(end + 4);
}
// Only the head is searched, so a "Content-Length:" inside a body is never read. If there is no
// blank line, indexOf gives -1, and left(-1) in Qt yields the whole message.
qsizetype declaredLength(const QByteArray& message) {
    // Splitting on LF alone leaves a CR on each line, which trimmed() removes below. Lowercasing
    // makes the header name match in any case, and the first match wins.
    for (const QByteArray& line : message.left(message.indexOf("\r\n\r\n")).split('\n')) {
        // The literal "content-length:" is 15 bytes, which is why mid(15) starts at the value. For
        // example, "Content-Length: 6\r" gives " 6\r", which trims to "6" and converts to 6. A
        // value that is not a number converts to 0.
        if (line.toLower().startsWith("content-length:"))
            return line.mid(15).trimmed().toLongLong();
    }
    // -1 means the head declares no length, and everyDataFileLoads then skips the body-size check
    // for that request.
    return -1;
}

// A string literal's bytes, NULs included.
template <std::size_t N> QByteArray literal(const char (&text)[N]) {
    // The array type carries the terminating NUL in N, so N - 1 keeps every written byte and drops
    // only that terminator. For example, literal("a\0b") has N = 4 and gives 3 bytes. Building
    // from a plain char pointer would stop at the first NUL instead.
    return QByteArray(text, N - 1);
}

// A complete reply whose Content-Length of 2 matches its body "ok", for tests where only the
// request side matters.
const QByteArray plainReply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Every byte value once: a reply must pass through untouched.
QByteArray allByteValues() {
    QByteArray bytes;
    // The loop covers i = 0 through 255, so the result is exactly 256 bytes in ascending order.
    // char(i) keeps the byte value even where char is signed.
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

} // namespace

// QtTest runs the private slots in declaration order. Each slot ending in _data fills a table, and
// the slot of the same name then runs once per row of that table.
class TestLoopbackServer : public QObject {
    Q_OBJECT

private slots:
    // --- golden file notation ---
    void decodesEscapes_data();
    void decodesEscapes();
    void rejectsBrokenEscapes_data();
    void rejectsBrokenEscapes();
    void readsEverySection();
    void laterRunsKeepSettingsButNotReplies();
    void substitutesPorts();
    void repeatGrowsTheReplyAbove();
    void fileWithCrLfLineEndsReadsAlike();
    void rejectsBrokenFiles_data();
    void rejectsBrokenFiles();
    void everyDataFileLoads_data();
    void everyDataFileLoads();

    // --- server ---
    void recordsRequestBytes_data();
    void recordsRequestBytes();
    void repliesPassUntouched_data();
    void repliesPassUntouched();
    void eachConnectionTakesTheNextReply();
    void emptyQueueAnswers500();
    void keepOpenHoldsUntilClientCloses();
    void silentHoldsUntilStop();
    void hangUpClosesWithoutAByte();
    void dripDeliversEveryPiece();
    void dripIsCutShortByStop();
    void endlessRunsUntilClientCloses();
    void heldConnectionDoesNotHoldUpTheNext();
    void requestCutShortIsRecordedAsFarAsItCame();
    void twoServersKeepTheirOwnQueues();
};

// ---------------------------------------------------------------------------
// Golden file notation

void TestLoopbackServer::decodesEscapes_data() {
    // Each row holds the raw golden-file line, the bytes it must decode to, and whether the
    // decoder must report that a line end still follows.
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("lineEnd");

    QTest::newRow("plain text stands for itself")
        << QByteArray("Host: a b") << QByteArray("Host: a b") << true;
    QTest::newRow("empty line is no bytes") << QByteArray() << QByteArray() << true;
    QTest::newRow("\\r and \\n are CR and LF")
        << QByteArray("a\\n\\rb") << QByteArray("a\n\rb") << true;
    QTest::newRow("\\t is a tab") << QByteArray("\\tx") << QByteArray("\tx") << true;
    // literal() is needed here, because a plain QByteArray built from "a\0b" would stop at the
    // NUL.
    QTest::newRow("\\0 is one zero byte") << QByteArray("a\\0b") << literal("a\0b") << true;
    // The expected value is split into two literals so the compiler does not read \01 as one octal
    // escape; the row checks that the golden-file \0 takes no digit after it.
    QTest::newRow("\\0 does not eat a following digit") << QByteArray("\\01")
                                                        << literal("\0"
                                                                   "1")
                                                        << true;
    // The digits are in mixed case, and \x00 needs literal() so that the trailing NUL stays in the
    // expected bytes.
    QTest::newRow("\\x takes two hex digits either case")
        << QByteArray("\\x0D\\x0a\\xFf\\x00") << literal("\r\n\xff\0") << true;
    // The expected "A4" shows that the escape stops after two hex digits and that the third digit
    // passes through as plain text.
    QTest::newRow("\\x takes no third digit") << QByteArray("\\x414") << QByteArray("A4") << true;
    QTest::newRow("double backslash is one") << QByteArray("a\\\\b") << QByteArray("a\\b") << true;
    // In the file this line reads \\n: the escaped backslash is consumed first, so the n that
    // follows stays a plain letter.
    QTest::newRow("escaped backslash before n stays two bytes")
        << QByteArray("\\\\n") << QByteArray("\\n") << true;
    // \c is a marker only at the very end of a line. It adds no byte, and it makes the decoder
    // report false for the line end.
    QTest::newRow("\\c at the end drops the line end")
        << QByteArray("ab\\c") << QByteArray("ab") << false;
    QTest::newRow("escaped backslash before c is no marker")
        << QByteArray("ab\\\\c") << QByteArray("ab\\c") << true;
    // Bytes that are not escapes are copied as they are, including a raw CR and the bytes of a
    // multi-byte UTF-8 character.
    QTest::newRow("raw CR and high bytes pass")
        << QByteArray("a\rb\xc3\xa4") << QByteArray("a\rb\xc3\xa4") << true;
    // Trailing spaces and tabs are kept, so the decoder does no trimming.
    QTest::newRow("trailing blanks count") << QByteArray("a \t") << QByteArray("a \t") << true;
}

void TestLoopbackServer::decodesEscapes() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, lineEnd);
    QByteArray out = "x"; // decoding appends
    // end starts as the opposite of the expected value, so the comparison at the end only passes
    // if the decoder actually wrote it.
    bool end = !lineEnd;
    QString error;
    // If decoding fails, the decoder's own message is shown in the test output.
    QVERIFY2(decodeGoldenLine(line, out, end, error), qPrintable(error));
    QCOMPARE(out, "x" + bytes);
    QCOMPARE(end, lineEnd);
}

void TestLoopbackServer::rejectsBrokenEscapes_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("unknown escape") << QByteArray("a\\q");
    QTest::newRow("\\x with one digit") << QByteArray("\\x4");
    QTest::newRow("\\x with a non-hex digit") << QByteArray("\\x4g");
    QTest::newRow("lone backslash at the end") << QByteArray("abc\\");
    // \c in the middle of a line is an error, not a marker and not literal text.
    QTest::newRow("\\c before the end") << QByteArray("a\\cb");
}

void TestLoopbackServer::rejectsBrokenEscapes() {
    QFETCH(QByteArray, line);
    QByteArray out;
    bool lineEnd = true;
    QString error;
    // Only the failure and the presence of a message are checked here; the content of out is not.
    QVERIFY(!decodeGoldenLine(line, out, lineEnd, error));
    QVERIFY(!error.isEmpty());
}

// One text exercises every section kind. Without a run section everything belongs to one run, and
// %PORT% becomes the first port given to parse. Lines without \c gain CRLF; the \x23 and \x2D
// escapes keep their request lines from being taken as a comment or a section header.
void TestLoopbackServer::readsEverySection() {
    const QByteArray text = R"(# a comment before the first section

--- url
http://127.0.0.1:%PORT%/echo
--- headers
X-A: 1
# comments stand anywhere
--- body
a\n\rb\n\r\c
--- options
tracing off
--- reply keep-open
HTTP/1.0 200 OK

--- reply drip 2 5
abc\c
--- reply server2 silent
--- reply hang-up
--- reply endless
HTTP/1.0 200 OK

--- chunk
xy\c
--- request
POST / HTTP/1.0
\x23 not a comment
\x2D-- not a section

--- request server2
GET / HTTP/1.0

--- log
[CLIENT] Raw header_

--- header
Content-Length: 0
--- dump
\0\c
)";
    GoldenExchange exchange;
    QString error;
    QVERIFY2(GoldenExchange::parse(text, 1234, 5678, exchange, error), qPrintable(error));
    QCOMPARE(exchange.runs.size(), 1);
    const GoldenRun& run = exchange.runs[0];
    QCOMPARE(run.url.bytes, "http://127.0.0.1:1234/echo\r\n");
    QVERIFY(run.url.present);
    QCOMPARE(run.headers.bytes, "X-A: 1\r\n");
    // The body line decodes \n and \r in the order written, and the trailing \c drops the line's
    // own CRLF.
    QCOMPARE(run.body.bytes, "a\n\rb\n\r");
    QCOMPARE(run.tracing, false);

    // Reply sections marked server2 go to servers[1]. That leaves four replies for the first
    // server, in file order.
    const QList<CannedReply>& replies = run.servers[0].replies;
    QCOMPARE(replies.size(), 4);
    QCOMPARE(replies[0].mode, CannedReply::Mode::KeepOpen);
    QCOMPARE(replies[0].bytes, "HTTP/1.0 200 OK\r\n\r\n");
    // A drip reply ends in the Close mode. Its two numbers become the piece size (2) and the pause
    // in milliseconds (5).
    QCOMPARE(replies[1].mode, CannedReply::Mode::Close);
    QCOMPARE(replies[1].bytes, "abc");
    QCOMPARE(replies[1].pieceSize, 2);
    QCOMPARE(replies[1].pauseMs, 5);
    QCOMPARE(replies[2].mode, CannedReply::Mode::HangUp);
    // An endless reply takes its repeating bytes from the chunk section that follows it. The \c on
    // the chunk line leaves just "xy".
    QCOMPARE(replies[3].mode, CannedReply::Mode::Endless);
    QCOMPARE(replies[3].chunk, "xy");
    QCOMPARE(run.servers[1].replies.size(), 1);
    QCOMPARE(run.servers[1].replies[0].mode, CannedReply::Mode::Silent);
    // This is true because at least one section names server2.
    QVERIFY(exchange.usesSecondServer());

    QCOMPARE(run.servers[0].requests,
             QList<QByteArray>{"POST / HTTP/1.0\r\n# not a comment\r\n--- not a section\r\n\r\n"});
    QCOMPARE(run.servers[1].requests, QList<QByteArray>{"GET / HTTP/1.0\r\n\r\n"});
    QVERIFY(run.log.has_value());
    // Log lines are kept one entry each and without CRLF. The blank line before the header section
    // becomes an empty entry.
    QCOMPARE(*run.log, (QList<QByteArray>{"[CLIENT] Raw header_", ""}));
    QCOMPARE(run.header.value(), "Content-Length: 0\r\n");
    // "\0\c" decodes to one NUL byte with no line end, so the dump holds exactly one byte.
    QCOMPARE(run.dump.value(), QByteArray(1, '\0'));
    QCOMPARE(run.dumpSize(), 1);
}

// Each run section starts a new run. The url, options and setting-file sections carry over from
// the run before; replies, requests, log, header and dump do not.
void TestLoopbackServer::laterRunsKeepSettingsButNotReplies() {
    const QByteArray text = R"(--- url
http://h/
--- body missing
--- options
tracing off
--- reply
A\c
--- request
B\c
--- dump
--- run
--- reply
C\c
--- run
--- url
http://other/
--- options
tracing on
)";
    GoldenExchange exchange;
    QString error;
    QVERIFY2(GoldenExchange::parse(text, 1, 2, exchange, error), qPrintable(error));
    QCOMPARE(exchange.runs.size(), 3);
    const GoldenRun& first = exchange.runs[0];
    QCOMPARE(first.headers.bytes, QByteArray()); // not given: an empty file
    QVERIFY(first.headers.present);
    // The "missing" argument on a body section marks the body as absent, which is different from
    // an empty body.
    QVERIFY(!first.body.present);
    QCOMPARE(first.dumpSize(), 0); // an empty dump section: nothing held

    const GoldenRun& second = exchange.runs[1];
    QCOMPARE(second.url.bytes, "http://h/\r\n");
    QVERIFY(!second.body.present);
    QCOMPARE(second.tracing, false);
    QCOMPARE(second.servers[0].replies.size(), 1);
    QCOMPARE(second.servers[0].replies[0].bytes, "C");
    QVERIFY(second.servers[0].requests.isEmpty()); // none listed: no connection
    // None of the log, header or dump sections are inherited, so a run without them has all three
    // empty. dumpSize then reports -1 rather than 0.
    QVERIFY(!second.log && !second.header && !second.dump);
    QCOMPARE(second.dumpSize(), -1);

    const GoldenRun& third = exchange.runs[2];
    QCOMPARE(third.url.bytes, "http://other/\r\n");
    // A later options section overrides the tracing value that was carried over from the first
    // run.
    QCOMPARE(third.tracing, true);
    QVERIFY(third.servers[0].replies.isEmpty());
    // No section in any of the three runs names server2.
    QVERIFY(!exchange.usesSecondServer());
}

void TestLoopbackServer::substitutesPorts() {
    // %PORT% becomes the first port and %PORT2% the second, even when the two stand side by side.
    // The percent sign written as an escape does not start a placeholder, so that text stays
    // literal.
    const QByteArray text = "--- request\nHost: h:%PORT%\nX: %PORT2%\n%PORT%%PORT2%\n"
                            "\\x25PORT% stays\\c\n";
    GoldenExchange exchange;
    QString error;
    QVERIFY2(GoldenExchange::parse(text, 80, 54321, exchange, error), qPrintable(error));
    QCOMPARE(exchange.runs[0].servers[0].requests[0],
             "Host: h:80\r\nX: 54321\r\n8054321\r\n%PORT% stays");
}

void TestLoopbackServer::repeatGrowsTheReplyAbove() {
    // A repeat section appends its decoded lines, the given number of times, to the reply just
    // above it. Here "HEAD\r\n" + "ab" three times + "end\r\n" once gives "HEAD\r\nabababend\r\n",
    // and for server2 "x" + "yy" gives "xyy".
    const QByteArray text = "--- reply keep-open\nHEAD\n--- repeat 3\nab\\c\n--- repeat 1\n"
                            "end\n--- reply server2\nx\\c\n--- repeat 2\ny\\c\n";
    GoldenExchange exchange;
    QString error;
    QVERIFY2(GoldenExchange::parse(text, 1, 2, exchange, error), qPrintable(error));
    const GoldenRun& run = exchange.runs[0];
    QCOMPARE(run.servers[0].replies.size(), 1);
    QCOMPARE(run.servers[0].replies[0].bytes, "HEAD\r\nabababend\r\n");
    QCOMPARE(run.servers[0].replies[0].mode, CannedReply::Mode::KeepOpen);
    QCOMPARE(run.servers[1].replies[0].bytes, "xyy");
}

void TestLoopbackServer::fileWithCrLfLineEndsReadsAlike() {
    // The same file text is written with LF and with CRLF line ends, and both must parse to the
    // same bytes.
    const QByteArray lf = "# c\n--- reply\nHTTP/1.0 200 OK\n\nbody\\c\n--- body\na\\n\\r\\c\n";
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");
    GoldenExchange fromLf, fromCrLf;
    QString error;
    QVERIFY2(GoldenExchange::parse(lf, 1, 2, fromLf, error), qPrintable(error));
    QVERIFY2(GoldenExchange::parse(crlf, 1, 2, fromCrLf, error), qPrintable(error));
    // A CR that belongs to the file's own line end is not kept as data; only the decoder's CRLF
    // appears in the result.
    QCOMPARE(fromCrLf.runs[0].servers[0].replies[0].bytes, "HTTP/1.0 200 OK\r\n\r\nbody");
    QCOMPARE(fromCrLf.runs[0].servers[0].replies[0].bytes,
             fromLf.runs[0].servers[0].replies[0].bytes);
    // A CR written as the escape \r survives in the CRLF file just as it does in the LF file.
    QCOMPARE(fromCrLf.runs[0].body.bytes, "a\n\r");
}

void TestLoopbackServer::rejectsBrokenFiles_data() {
    // Each row gives a broken text and the 1-based line that the error message must name.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");

    QTest::newRow("unknown section") << QByteArray("--- url\nx\n--- replies\n") << 3;
    QTest::newRow("data outside a section") << QByteArray("# c\nstray\n--- url\n") << 2;
    QTest::newRow("section without a name") << QByteArray("---\n") << 1;
    QTest::newRow("a second url in one run") << QByteArray("--- url\na\n--- url\nb\n") << 3;
    QTest::newRow("a second log in one run") << QByteArray("--- log\n--- dump\n--- log\n") << 3;
    // Reply modes must be spelled exactly, so the underscore form keep_open is unknown.
    QTest::newRow("unknown reply mode") << QByteArray("--- reply keep_open\nx\n--- dump\n") << 1;
    QTest::newRow("two reply modes") << QByteArray("--- reply silent hang-up\n--- dump\n") << 1;
    // A drip reply needs two numbers: a piece size above zero and a pause that is not negative.
    QTest::newRow("drip without its pause") << QByteArray("--- reply drip 2\nx\n") << 1;
    QTest::newRow("drip of no bytes a piece") << QByteArray("--- reply drip 0 5\nx\n") << 1;
    QTest::newRow("drip with a negative pause") << QByteArray("--- reply drip 1 -5\nx\n") << 1;
    // Errors about a section's data point at the offending data line, not at the section header.
    QTest::newRow("bytes in a silent reply") << QByteArray("--- reply silent\nx\n--- dump\n") << 2;
    QTest::newRow("chunk after a plain reply") << QByteArray("--- reply\nx\n--- chunk\ny\n") << 3;
    // A missing chunk is found when the next section starts, and is reported on that section's
    // header line.
    QTest::newRow("endless reply without chunk")
        << QByteArray("--- reply endless\nx\n--- request\n") << 3;
    // When the file ends before any chunk, the error names the last line of the file.
    QTest::newRow("endless reply without chunk at the end")
        << QByteArray("--- reply endless\nx\n") << 2;
    QTest::newRow("empty chunk") << QByteArray("--- reply endless\nx\n--- chunk\n") << 3;
    // A repeat must follow a reply that holds bytes and is not endless; otherwise the repeat
    // header line is blamed.
    QTest::newRow("repeat without a reply above")
        << QByteArray("--- request\nx\n--- repeat 2\ny\n") << 3;
    QTest::newRow("repeat after a silent reply")
        << QByteArray("--- reply silent\n--- repeat 2\ny\n") << 2;
    QTest::newRow("repeat of an endless reply")
        << QByteArray("--- reply endless\nx\n--- chunk\ny\n--- repeat 2\nz\n") << 5;
    QTest::newRow("repeat without a count") << QByteArray("--- reply\nx\n--- repeat\ny\n") << 3;
    QTest::newRow("repeat zero times") << QByteArray("--- reply\nx\n--- repeat 0\ny\n") << 3;
    // A repeat with no data lines is reported on its own header line, once the next section
    // begins.
    QTest::newRow("repeat of nothing") << QByteArray("--- reply\nx\n--- repeat 2\n--- dump\n") << 3;
    QTest::newRow("unknown option") << QByteArray("--- options\ntracing off\ntraceing on\n") << 3;
    QTest::newRow("option without its value") << QByteArray("--- options\ntracing\n") << 2;
    QTest::newRow("data for a missing file") << QByteArray("--- body missing\nx\n") << 2;
    QTest::newRow("unknown setting file argument") << QByteArray("--- body absent\n") << 1;
    QTest::newRow("\\c in a log line") << QByteArray("--- log\nfine\nno end\\c\n") << 3;
    QTest::newRow("broken escape in a request") << QByteArray("--- request\nok\nbad\\x1\n") << 3;
    // A run section takes no arguments.
    QTest::newRow("arguments to run") << QByteArray("--- run 2\n") << 1;
}

void TestLoopbackServer::rejectsBrokenFiles() {
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    GoldenExchange exchange;
    QString error;
    QVERIFY(!GoldenExchange::parse(text, 1, 2, exchange, error));
    // Every error message must begin with "line N:" for the expected N.
    QVERIFY2(error.startsWith(QStringLiteral("line %1:").arg(line)), qPrintable(error));
}

void TestLoopbackServer::everyDataFileLoads_data() {
    QTest::addColumn<QString>("path");
    const QStringList files = GoldenExchange::dataFiles();
    // An empty list fails the test outright, instead of letting it pass with zero rows.
    QVERIFY(!files.isEmpty());
    for (const QString& path : files)
        QTest::newRow(qPrintable(QFileInfo(path).fileName())) << path;
}

// A golden file that does not load, or expects a request whose Content-Length
// disagrees with its body, would make the driver test the wrong thing.
void TestLoopbackServer::everyDataFileLoads() {
    QFETCH(QString, path);
    GoldenExchange exchange;
    QString error;
    // The two ports are only values put in for %PORT% and %PORT2%. The exchange takes its name
    // from the file name without its last suffix.
    QVERIFY2(GoldenExchange::load(path, 40001, 40002, exchange, error), qPrintable(error));
    QCOMPARE(exchange.name, QFileInfo(path).completeBaseName());
    for (const GoldenRun& run : std::as_const(exchange.runs)) {
        for (const GoldenServerScript& server : run.servers) {
            for (const QByteArray& request : server.requests) {
                // Every expected request must hold a complete head, ending in a blank line.
                QVERIFY2(request.contains("\r\n\r\n"), request.constData());
                const qsizetype length = declaredLength(request);
                // Requests that declare no Content-Length get no body-size check.
                if (length >= 0)
                    QCOMPARE(bodyOf(request).size(), length);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Server

void TestLoopbackServer::recordsRequestBytes_data() {
    // The columns are the bytes written, the piece size passed on to TestSocket::write, the
    // request the server must record, and the bytes it must keep as trailing.
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("trailing");

    const QByteArray head = "GET /a?b=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QTest::newRow("head without Content-Length has no body") << head << 0 << head << QByteArray();
    // Content-Length 6 covers "a\n\rb\n\r" exactly. The server ends the body by count, not by line
    // ends.
    const QByteArray post = "POST / HTTP/1.0\r\nContent-Length: 6\r\n\r\na\n\rb\n\r";
    QTest::newRow("body by Content-Length, LF CR line ends kept")
        << post << 0 << post << QByteArray();
    QTest::newRow("request sent a byte at a time") << post << 1 << post << QByteArray();
    // The body is x, NUL, CR, LF, CR, LF, 0xff, CR, y: nine bytes that match Content-Length 9 and
    // include a blank line inside the body.
    const QByteArray binary =
        literal("POST / HTTP/1.0\r\nContent-Length: 9\r\n\r\nx\0\r\n\r\n\xff\ry");
    QTest::newRow("body holding NUL, CR and an empty line")
        << binary << 0 << binary << QByteArray();
    // The server must stop after "abc" under the first header; it must not wait for the 99 bytes
    // the second header claims.
    const QByteArray twice =
        "POST / HTTP/1.0\r\nContent-Length: 3\r\nContent-Length: 99\r\n\r\nabc";
    QTest::newRow("the first Content-Length counts") << twice << 0 << twice << QByteArray();
    const QByteArray lower = "POST / HTTP/1.0\r\ncontent-LENGTH:2\r\n\r\nab";
    QTest::newRow("Content-Length in any case") << lower << 0 << lower << QByteArray();
    // A value that is not a number gives no body, so the request ends at the blank line.
    const QByteArray garbled = "POST / HTTP/1.0\r\nContent-Length: x1\r\n\r\n";
    QTest::newRow("Content-Length not a number means no body")
        << garbled << 0 << garbled << QByteArray();
    // The bytes past the declared 2 are kept apart as trailing, not added to the request.
    QTest::newRow("bytes past the body are trailing")
        << QByteArray("POST / HTTP/1.0\r\nContent-Length: 2\r\n\r\nabXYZ") << 0
        << QByteArray("POST / HTTP/1.0\r\nContent-Length: 2\r\n\r\nab") << QByteArray("XYZ");
    // A blank line made of bare LFs also ends the head, and the LFs are recorded unchanged.
    const QByteArray bareLf = "GET / HTTP/1.0\nHost: a\n\n";
    QTest::newRow("bare LF line ends recorded as sent") << bareLf << 0 << bareLf << QByteArray();
}

void TestLoopbackServer::recordsRequestBytes() {
    QFETCH(QByteArray, sent);
    QFETCH(int, pieceSize);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, trailing);

    LoopbackServer server({CannedReply::close(plainReply)});
    QVERIFY(server.isListening());
    TestSocket client(server.port());
    QVERIFY(client.write(sent, pieceSize));
    QCOMPARE(client.readAll(), plainReply); // the reply comes once the request is whole
    QVERIFY(client.sawEnd());
    // Each list holds one entry per connection, and here there is exactly one connection.
    QCOMPARE(server.requests(), QList<QByteArray>{request});
    QCOMPARE(server.trailingBytes(), QList<QByteArray>{trailing});
}

void TestLoopbackServer::repliesPassUntouched_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("NUL and lone CR in the head")
        << literal("HTTP/1.0 200 OK\r\nX: a\0b\rc\r\n\r\n");
    QTest::newRow("every byte value in the body")
        << QByteArray("HTTP/1.0 200 OK\r\n\r\n") + allByteValues();
    // A megabyte is far more than one read returns, so the reply crosses many socket reads.
    QTest::newRow("a megabyte") << QByteArray(1024 * 1024, 'z');
}

void TestLoopbackServer::repliesPassUntouched() {
    QFETCH(QByteArray, reply);
    LoopbackServer server({CannedReply::close(reply)});
    TestSocket client(server.port());
    QVERIFY(client.write("GET / HTTP/1.0\r\n\r\n"));
    QCOMPARE(client.readAll(), reply);
    QVERIFY(client.sawEnd());
}

void TestLoopbackServer::eachConnectionTakesTheNextReply() {
    // Replies queued later with addReply follow the ones given to the constructor. Each loop pass
    // opens a fresh connection, which takes the next reply in order.
    LoopbackServer server({CannedReply::close("one"), CannedReply::close("two")});
    server.addReply(QByteArray("three"));
    for (const char* expected : {"one", "two", "three"}) {
        TestSocket client(server.port());
        QVERIFY(client.write("GET / HTTP/1.0\r\n\r\n"));
        QCOMPARE(client.readAll(), expected);
    }
    QCOMPARE(server.connections(), 3);
    // No connection is unexpected, because the queue held a reply for each one.
    QCOMPARE(server.unexpectedConnections(), 0);
    QCOMPARE(server.requests().size(), 3);
}

void TestLoopbackServer::emptyQueueAnswers500() {
    LoopbackServer server({CannedReply::close("planned")});
    TestSocket first(server.port());
    QVERIFY(first.write("GET / HTTP/1.0\r\n\r\n"));
    QCOMPARE(first.readAll(), "planned");
    // With the queue now empty, this connection gets a 500 reply and counts as unexpected; its
    // request is still recorded.
    TestSocket second(server.port());
    QVERIFY(second.write("GET /x HTTP/1.0\r\n\r\n"));
    QVERIFY(second.readAll().startsWith("HTTP/1.0 500"));
    QVERIFY(second.sawEnd());
    QCOMPARE(server.connections(), 2);
    QCOMPARE(server.unexpectedConnections(), 1);
    QCOMPARE(server.requests().last(), "GET /x HTTP/1.0\r\n\r\n");
}

// The server handles connections in turn on one thread and closes a Close
// reply in the same step as its last bytes; so once a later connection has
// been answered, an earlier one that is still quiet was kept open.
void TestLoopbackServer::keepOpenHoldsUntilClientCloses() {
    LoopbackServer server({CannedReply::keepOpen(plainReply), CannedReply::close("next")});
    TestSocket held(server.port());
    QVERIFY(held.write("GET / HTTP/1.1\r\n\r\n"));
    // Only the reply's length is read, because the server leaves this connection open after
    // sending it.
    QCOMPARE(held.read(plainReply.size()), plainReply);
    TestSocket next(server.port());
    QVERIFY(next.write("GET / HTTP/1.0\r\n\r\n"));
    QCOMPARE(next.readAll(), "next");
    // Quiet means no further bytes and no close, even after the later connection was answered and
    // closed.
    QVERIFY(held.isQuiet());
    held.close();
    QCOMPARE(server.connections(), 2);
}

void TestLoopbackServer::silentHoldsUntilStop() {
    LoopbackServer server({CannedReply::silent(), CannedReply::close("next")});
    TestSocket held(server.port());
    QVERIFY(held.write("POST / HTTP/1.0\r\nContent-Length: 1\r\n\r\nx"));
    // Waiting until the first request is recorded makes sure the silent connection has been read
    // before the next client connects.
    QVERIFY(server.waitForRequests(1, 10000));
    TestSocket next(server.port());
    QVERIFY(next.write("GET / HTTP/1.0\r\n\r\n"));
    QCOMPARE(next.readAll(), "next");
    QVERIFY(held.isQuiet());
    server.stop(); // returns although the connection is held
    // Stopping closes the held connection without sending it any byte.
    QCOMPARE(held.readAll(), QByteArray());
    QVERIFY(held.sawEnd());
    QCOMPARE(server.requests().first(), "POST / HTTP/1.0\r\nContent-Length: 1\r\n\r\nx");
    QVERIFY(!server.isListening());
}

void TestLoopbackServer::hangUpClosesWithoutAByte() {
    LoopbackServer server({CannedReply::hangUp()});
    TestSocket client(server.port());
    QVERIFY(client.write("GET /h HTTP/1.0\r\n\r\n"));
    // The server reads the request, then closes without replying; the request is still recorded.
    QCOMPARE(client.readAll(), QByteArray());
    QVERIFY(client.sawEnd());
    QCOMPARE(server.requests(), QList<QByteArray>{"GET /h HTTP/1.0\r\n\r\n"});
}

void TestLoopbackServer::dripDeliversEveryPiece() {
    const QByteArray reply = "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
    // The 49-byte reply goes out in 3-byte pieces with 1 ms pauses: 16 full pieces and a last
    // piece of one byte.
    LoopbackServer server({CannedReply::drip(reply, 3, 1)});
    TestSocket client(server.port());
    QVERIFY(client.write("GET / HTTP/1.0\r\n\r\n"));
    QCOMPARE(client.readAll(), reply);
    QVERIFY(client.sawEnd());
}

// With a pause far longer than any test, only the first piece can arrive;
// stopping must not wait for the next.
void TestLoopbackServer::dripIsCutShortByStop() {
    // The pause is 24 * 3600 * 1000 ms, which is one day, and each piece is 2 bytes, so only "ab"
    // arrives before the stop.
    LoopbackServer server({CannedReply::drip("abcdef", 2, 24 * 3600 * 1000)});
    TestSocket client(server.port());
    QVERIFY(client.write("GET / HTTP/1.0\r\n\r\n"));
    QCOMPARE(client.read(2), "ab");
    QVERIFY(client.isQuiet());
    server.stop();
    QCOMPARE(client.readAll(), QByteArray());
    QVERIFY(client.sawEnd());
}

void TestLoopbackServer::endlessRunsUntilClientCloses() {
    const QByteArray head = "HTTP/1.0 200 OK\r\n\r\n";
    LoopbackServer server({CannedReply::endless(head, "0123456"), CannedReply::close("after")});
    {
        TestSocket client(server.port());
        QVERIFY(client.write("GET / HTTP/1.0\r\n\r\n"));
        QCOMPARE(client.read(head.size()), head);
        const qsizetype size = 7 * 300000; // well past any socket buffer
        // 300000 copies of the 7-byte chunk make 2100000 bytes, all expected in order with no gap.
        QCOMPARE(client.read(size), QByteArray("0123456").repeated(300000));
    }
    // The server noticed the close and serves on.
    TestSocket next(server.port());
    QVERIFY(next.write("GET / HTTP/1.0\r\n\r\n"));
    QCOMPARE(next.readAll(), "after");
}

void TestLoopbackServer::heldConnectionDoesNotHoldUpTheNext() {
    // The endless and drip connections are still being served when the third client connects, so
    // its answer shows that connections are served side by side.
    LoopbackServer server({CannedReply::endless("x", "y"), CannedReply::drip("slow", 1, 1),
                           CannedReply::close("third")});
    TestSocket endless(server.port());
    QVERIFY(endless.write("GET / HTTP/1.0\r\n\r\n"));
    QCOMPARE(endless.read(1), "x");
    TestSocket dripping(server.port());
    QVERIFY(dripping.write("GET / HTTP/1.0\r\n\r\n"));
    TestSocket third(server.port());
    QVERIFY(third.write("GET / HTTP/1.0\r\n\r\n"));
    QCOMPARE(third.readAll(), "third");
    // The drip connection still receives every piece after the third connection has been answered.
    QCOMPARE(dripping.readAll(), "slow");
}

void TestLoopbackServer::requestCutShortIsRecordedAsFarAsItCame() {
    LoopbackServer server({CannedReply::close(plainReply)});
    TestSocket client(server.port());
    // Content-Length promises 10 body bytes, but only 3 are sent before the client ends its
    // sending side.
    QVERIFY(client.write("POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc"));
    client.shutdownWrite();
    // Once the client's side ends, the server records the partial request as it arrived.
    QVERIFY(server.waitForRequests(1, 10000));
    QCOMPARE(server.requests(),
             QList<QByteArray>{"POST / HTTP/1.0\r\nContent-Length: 10\r\n\r\nabc"});
}

void TestLoopbackServer::twoServersKeepTheirOwnQueues() {
    LoopbackServer first({CannedReply::close("from first")});
    LoopbackServer second({CannedReply::close("from second")});
    QVERIFY(first.isListening() && second.isListening());
    // Each server listens on its own port and answers only from its own queue.
    QVERIFY(first.port() != second.port());
    // The second server is used first, to show that one server's queue does not depend on the
    // other's.
    TestSocket toSecond(second.port());
    QVERIFY(toSecond.write("GET /2 HTTP/1.0\r\n\r\n"));
    QCOMPARE(toSecond.readAll(), "from second");
    TestSocket toFirst(first.port());
    QVERIFY(toFirst.write("GET /1 HTTP/1.0\r\n\r\n"));
    QCOMPARE(toFirst.readAll(), "from first");
    QCOMPARE(first.requests(), QList<QByteArray>{"GET /1 HTTP/1.0\r\n\r\n"});
    QCOMPARE(second.requests(), QList<QByteArray>{"GET /2 HTTP/1.0\r\n\r\n"});
    // Neither server saw a connection beyond the replies it had queued.
    QCOMPARE(first.unexpectedConnections() + second.unexpectedConnections(), 0);
}

// This main uses no GUI application. Because the Q_OBJECT class is declared in this .cpp file, its
// moc output is included at the end of the file.
QTEST_GUILESS_MAIN(TestLoopbackServer)
#include "tst_loopbackserver.moc"
