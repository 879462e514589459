// build/quorvane-echo: every request comes back as the body of a 200, byte
// for byte, one beyond the server's limits gets an error status naming the
// limit, and a client that misbehaves does not stop the server.

#include "support/TestSocket.h"

#include <QProcess>
#include <QtTest>

namespace {

// Starts the echo program as a child process on a free loopback port once for the whole case, then
// sends each request over a fresh client connection and takes the raw answer apart with split. The
// shared echo_ process and port_ are set up in initTestCase and killed in cleanupTestCase, so
// every row of every slot depends on that one server staying up. survivesBadClients checks exactly
// that: after each misbehaving client it sends a good request and expects it echoed.
// refusesABadPortArgument starts its own short-lived processes and leaves the shared server alone.
struct Answer {
    // The first line of the head, with its CR already removed.
    QByteArray statusLine;
    // The remaining head lines in order, each without its line end; the blank separator line is
    // not among them.
    QByteArrayList headerLines;
    QByteArray body;
};

// Splits at the first CR LF CR LF only, so a body that itself holds an empty line stays whole.
// With no separator it returns an empty Answer, so every later comparison fails instead of reading
// past the data.
Answer split(const QByteArray& answer) {
    const qsizetype end = answer.indexOf("\r\n\r\n");
    if (end < 0)
        return {};
    // Splitting on LF and then dropping one trailing CR takes CR LF head lines apart; a CR
    // anywhere else in a line is kept.
    QByteArrayList lines = answer.left(end).split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // QByteArray::split returns at least one element, so takeFirst always has a status line to
    // take, possibly an empty one.
    const QByteArray status = lines.takeFirst();
    // The body starts 4 bytes past the separator's index and runs to the end of the answer.
    return {status, lines, answer.mid(end + 4)};
}

} // namespace

class TestEcho : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void echoesTheRequest_data();
    void echoesTheRequest();
    void refusesATooLargeRequest_data();
    void refusesATooLargeRequest();
    void survivesBadClients_data();
    void survivesBadClients();
    void refusesABadPortArgument();

private:
    // Opens a new connection for each request and reads until the answer ends; a failed write
    // yields an empty array, which split turns into an empty Answer.
    QByteArray ask(QByteArrayView request, qsizetype pieceSize = 0);

    QProcess echo_;
    // Zero until initTestCase finds a free loopback port; still zero afterwards means none was
    // found and the case stops there.
    quint16 port_ = 0;
};

// Order matters: the port is chosen before the start because it is the child's only argument, and
// the test waits up to 15000 ms for that port to accept so that no row connects before the server
// listens.
void TestEcho::initTestCase() {
    port_ = freeLoopbackPort();
    QVERIFY(port_ != 0);
    // Puts the child's stderr on the test's own stderr, so server messages appear in the test log.
    echo_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    echo_.start(QStringLiteral(QUORVANE_ECHO_PROGRAM), {QString::number(port_)});
    QVERIFY2(echo_.waitForStarted(), qPrintable(echo_.errorString()));
    QVERIFY2(waitUntilAccepting(echo_, port_, 15000), "quorvane-echo does not accept");
}

void TestEcho::cleanupTestCase() {
    // Waiting after kill reaps the child before the QProcess member is destroyed.
    echo_.kill();
    echo_.waitForFinished();
}

QByteArray TestEcho::ask(QByteArrayView request, qsizetype pieceSize) {
    TestSocket client(port_);
    if (!client.write(request, pieceSize))
        return {};
    return client.readAll();
}

void TestEcho::echoesTheRequest_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("pieceSize");

    // pieceSize is handed to TestSocket::write; the row that sends a byte at a time uses 1, every
    // other row 0.
    QTest::newRow("TRACE echoed whole")
        << QByteArray("TRACE /echo HTTP/1.1\r\nHost: 127.0.0.1:18080\r\nAccept: text/html, */*\r\n"
                      "Accept-Encoding: identity\r\n"
                      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n")
        << 0;
    QTest::newRow("POST body with LF CR line ends")
        << QByteArray("POST /echo HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 6\r\n"
                      "Host: 127.0.0.1\r\n\r\na\n\rb\n\r")
        << 0;
    QTest::newRow("body sent a byte at a time")
        << QByteArray("POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc") << 1;
    // The explicit length 8 keeps the leading NUL, where the one-argument QByteArray constructor
    // would stop at it. The body also holds an empty line, so the server has to count bytes rather
    // than look for a blank line.
    QTest::newRow("body holding NUL and an empty line")
        << QByteArray("POST / HTTP/1.0\r\nContent-Length: 8\r\n\r\n") +
               QByteArray("\0\r\n\r\n\xff\x01x", 8)
        << 0;
    // Only 2 body bytes follow; if the second header counted, the server would keep waiting for
    // 99.
    QTest::newRow("the first Content-Length counts")
        << QByteArray("POST / HTTP/1.0\r\nContent-Length: 2\r\nContent-Length: 99\r\n\r\nab") << 0;
    QTest::newRow("Content-Length not a number: the head alone")
        << QByteArray("POST / HTTP/1.0\r\nContent-Length: many\r\n\r\n") << 0;
    QTest::newRow("bare LF line ends") << QByteArray("GET / HTTP/1.0\nHost: a\n\n") << 0;
    QTest::newRow("garbage ending in an empty line")
        << QByteArray("\x01\x02 no request line\r\n\r\n") << 0;
}

// The server echoes the whole request, head included, so Content-Length must equal the request's
// full size: 17 + 19 + 2 + 3 = 41 for the byte-at-a-time row.
void TestEcho::echoesTheRequest() {
    QFETCH(QByteArray, request);
    QFETCH(int, pieceSize);
    const Answer answer = split(ask(request, pieceSize));
    QCOMPARE(answer.statusLine, "HTTP/1.1 200 OK");
    QVERIFY(answer.headerLines.contains("Content-Length: " + QByteArray::number(request.size())));
    QVERIFY(answer.headerLines.contains("Connection: close"));
    QCOMPARE(answer.body, request);
}

void TestEcho::refusesATooLargeRequest_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QByteArray>("limit");

    // Both body rows expect this same limit text; 64 MiB is 67108864 bytes.
    const QByteArray bodyLimit = "request body larger than 64 MiB (67108864 bytes)";
    QTest::newRow("announced body too large, none sent")
        << QByteArray("POST / HTTP/1.0\r\nContent-Length: 99999999999\r\n\r\n")
        << QByteArray("HTTP/1.1 413 Content Too Large") << bodyLimit;
    // The client sends the whole body before it reads: the answer must
    // still be there for it, not lost to a reset.
    const qsizetype overBody = 64 * 1024 * 1024 + 1;
    // overBody is 67108865 bytes, exactly one above the body limit.
    QTest::newRow("body one byte too large, sent whole")
        << "POST / HTTP/1.0\r\nContent-Length: " + QByteArray::number(overBody) + "\r\n\r\n" +
               QByteArray(overBody, 'b')
        << QByteArray("HTTP/1.1 413 Content Too Large") << bodyLimit;
    // The X-Long value alone is 2 MiB, twice the 1 MiB head limit.
    QTest::newRow("head too large, sent whole")
        << "POST / HTTP/1.0\r\nX-Long: " + QByteArray(2 * 1024 * 1024, 'h') + "\r\n\r\n"
        << QByteArray("HTTP/1.1 431 Request Header Fields Too Large")
        << QByteArray("request head larger than 1 MiB (1048576 bytes)");
}

void TestEcho::refusesATooLargeRequest() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    QFETCH(QByteArray, limit);
    TestSocket client(port_);
    QVERIFY(client.write(request));
    const Answer answer = split(client.readAll());
    // Besides the answer, the socket must report that it saw the end of the connection, which goes
    // with the Connection: close header required below.
    QVERIFY(client.sawEnd());
    QCOMPARE(answer.statusLine, statusLine);
    QVERIFY(answer.headerLines.contains("Connection: close"));
    // On failure the received body is printed as the message.
    QVERIFY2(answer.body.contains(limit), answer.body.constData());
}

void TestEcho::survivesBadClients_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("closes without a byte") << QByteArray();
    QTest::newRow("closes before the head ends") << QByteArray("GET / HT");
    QTest::newRow("closes in the middle of the body")
        << QByteArray("POST / HTTP/1.0\r\nContent-Length: 100\r\n\r\nabc");
}

// The inner block destroys the bad socket before the next request, so the good request is echoed
// only if the server outlived that client.
void TestEcho::survivesBadClients() {
    QFETCH(QByteArray, sent);
    {
        TestSocket bad(port_);
        QVERIFY(bad.write(sent));
    }
    const QByteArray request = "GET /after HTTP/1.0\r\n\r\n";
    QCOMPARE(split(ask(request)).body, request);
}

// Each argument gets its own process: zero, one above 65535, trailing letters and an empty string
// must all end with exit code 2 and a usage line on stderr.
void TestEcho::refusesABadPortArgument() {
    for (const QString& argument : {QStringLiteral("0"), QStringLiteral("65536"),
                                    QStringLiteral("80x"), QStringLiteral("")}) {
        QProcess process;
        process.start(QStringLiteral(QUORVANE_ECHO_PROGRAM), {argument});
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().startsWith("usage: quorvane-echo"));
    }
}

// No GUI application object is built, because the slots only drive sockets and processes.
QTEST_GUILESS_MAIN(TestEcho)
#include "tst_echo.moc"
