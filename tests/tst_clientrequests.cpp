// What the client sends after answers that try to shape its next request,
// and which answers end an exchange how, with the servers played from memory.

#include "runner/HttpClient.h"
#include "support/AddressSpace.h"
#include "support/MemoryTransport.h"

#include <QFile>
#include <QList>
#include <QTest>

#include <cstring>
#include <new>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace runner;

namespace {

// A whole HTTP/1.0 answer whose Content-Length of 2 matches its two body bytes, so the client
// reads it to its end and finds it neither short nor over any limit used here.
const QByteArray Ok2 = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Builds a 307 pointing at the given location; the Content-Length of 0 lets the client finish the
// answer without waiting for the server to close.
QByteArray redirectTo(const QByteArray& location) {
    return "HTTP/1.0 307 Temporary Redirect\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\n\r\n";
}

// A chunked body of `size` bytes in chunks of at most `chunk` bytes.
QByteArray chunked(qsizetype size, qsizetype chunk) {
    QByteArray out;
    // The last chunk takes what is left: size 20 with chunk 3 gives six chunks of 3 and one of 2,
    // each size line written in hex.
    for (qsizetype left = size; left > 0; left -= chunk) {
        const qsizetype n = qMin(left, chunk);
        out += QByteArray::number(n, 16) + "\r\n" + QByteArray(n, 'c') + "\r\n";
    }
    // The zero-size chunk and the empty line after it end the body, so a client reading chunked
    // framing knows the body is complete.
    return out + "0\r\n\r\n";
}

// The field lines of a request's head, line ends removed.
QList<QByteArray> fieldLines(const QByteArray& request) {
    // Splits on LF alone rather than CRLF, so a lone CR inside a field stays in its line, where
    // the cookie test looks for it.
    QList<QByteArray> lines = request.left(request.indexOf("\r\n\r\n")).split('\n');
    // Drops the request line, leaving only the field lines.
    lines.removeFirst();
    for (QByteArray& line : lines) {
        // Only the CR of the line's own CRLF is removed; any other CR stays for the checks to
        // find.
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

} // namespace

// Each test slot with a _data partner runs once per row; the servers answer from memory, in the
// order their answers are listed, and record each request they receive.
class TestClientRequests : public QObject {
    Q_OBJECT

private slots:
    void cookiesSentBackAfterRedirect_data();
    void cookiesSentBackAfterRedirect();
    void credentialsGoOnlyToTheOrigin_data();
    void credentialsGoOnlyToTheOrigin();
    void successfulAnswerIsFinal_data();
    void successfulAnswerIsFinal();
    void factsOfTheLastAnswer_data();
    void factsOfTheLastAnswer();
    void factsBelongToTheLastExchange();
    void bodyLimitIsTheSameForEveryFraming_data();
    void bodyLimitIsTheSameForEveryFraming();
    void bodyLeavesFromTheCallersBuffer();
    void bodyTooLargeForMemoryIsNotHeld();
    void noExceptionLeavesTheClient();
};

void TestClientRequests::cookiesSentBackAfterRedirect_data() {
    QTest::addColumn<QByteArray>("setCookie");
    QTest::addColumn<QByteArray>("cookieLine"); // empty: the next request has none

    // The value is sent back unchanged, as a single Cookie line on the followed request.
    QTest::newRow("plain cookie sent back") << QByteArray("a=1") << QByteArray("Cookie: a=1");
    QTest::newRow("tab inside a value is only a blank")
        << QByteArray("a=x\ty") << QByteArray("Cookie: a=x\ty");
    // Found by fuzzing: the CR stayed in the value and went out in the
    // Cookie line, where a server or proxy may read it as a line end.
    QTest::newRow("lone CR in a value: cookie dropped") << QByteArray("r=1C\rno") << QByteArray();
    // If the CR were kept, the text after it could be read as a field line of its own.
    QTest::newRow("lone CR before a smuggled field: cookie dropped")
        << QByteArray("a=b\rX-Evil: 1") << QByteArray();
    // The length is given explicitly so the NUL stays inside the value and does not end the
    // literal there.
    QTest::newRow("NUL in a value: cookie dropped") << QByteArray("a=b\0c", 5) << QByteArray();
    QTest::newRow("DEL in a name: cookie dropped") << QByteArray("a\x7f=1") << QByteArray();
}

void TestClientRequests::cookiesSentBackAfterRedirect() {
    QFETCH(QByteArray, setCookie);
    QFETCH(QByteArray, cookieLine);

    MemoryServers servers;
    // The first answer sets the cookie and redirects to /next; the second ends the exchange, so a
    // followed redirect makes exactly two requests.
    servers.answers = {"HTTP/1.1 302 Found\r\nSet-Cookie: " + setCookie +
                           "\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n",
                       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    HttpClient client({}, {}, servers.factory());
    client.setHandleRedirects(true);
    QByteArray body;
    // The redirect is followed and the final body is held in the sink.
    QVERIFY(client.post("http://h/a", "x", body));
    QCOMPARE(body, QByteArray("ok"));
    // One request is the POST and one is the request made for the Location, which is where the
    // cookie would return.
    QCOMPARE(servers.requests.size(), 2);

    QList<QByteArray> cookies;
    for (const QByteArray& line : fieldLines(servers.requests[1].bytes)) {
        // Every field line is checked, not only the Cookie line, so a CR or NUL that reached the
        // request under another field fails here too.
        QVERIFY2(!line.contains('\r') && !line.contains('\0'), line.constData());
        if (line.startsWith("Cookie:"))
            cookies.append(line);
    }
    // An empty expectation means no Cookie line at all; otherwise there must be exactly one, equal
    // to it.
    QCOMPARE(cookies, cookieLine.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{cookieLine});
}

void TestClientRequests::credentialsGoOnlyToTheOrigin_data() {
    QTest::addColumn<QList<QByteArray>>("answers"); // to the POST's requests, in order
    QTest::addColumn<QList<bool>>("credentials");   // does each request carry them?

    // An absolute redirect to another host and port; relative redirects after it resolve against
    // that server.
    const QByteArray toB = redirectTo("http://b:82/one");
    // The relative /two still points at b:82, so the third request goes to B and gets no
    // credentials either.
    QTest::newRow("A -> B -> B: the second hop to B carried A's credentials")
        << QList<QByteArray>{toB, redirectTo("/two"), Ok2} << QList<bool>{true, false, false};
    QTest::newRow("A -> B: the first hop to B")
        << QList<QByteArray>{toB, Ok2} << QList<bool>{true, false};
    // Credentials are tied to the server, not to the hop: back at a:81 the third request carries
    // them again.
    QTest::newRow("A -> B -> A: back at the origin they go again")
        << QList<QByteArray>{toB, redirectTo("http://a:81/back"), Ok2}
        << QList<bool>{true, false, true};
    QTest::newRow("A -> A: the same server keeps them")
        << QList<QByteArray>{redirectTo("/next"), Ok2} << QList<bool>{true, true};
    // Same host name but port 82 instead of 81 counts as another server, so only the first request
    // carries them.
    QTest::newRow("same host, other port: another server")
        << QList<QByteArray>{redirectTo("http://a:82/x"), Ok2} << QList<bool>{true, false};
}

void TestClientRequests::credentialsGoOnlyToTheOrigin() {
    QFETCH(QList<QByteArray>, answers);
    QFETCH(QList<bool>, credentials);

    MemoryServers servers;
    // This answer to the TRACE brings the Basic challenge that the URL's user and password are
    // then used for.
    servers.answers = {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n"
                       "Content-Length: 0\r\n\r\n"};
    // The POST's answers follow the TRACE's one, in the order the rows list them.
    servers.answers += answers;
    HttpClient client({}, {}, servers.factory());
    QVERIFY(client.trace("http://u:p@a:81/start")); // wins the Basic credentials
    client.setHandleRedirects(true);
    // Each credential-like header is written in a shape a loose check could miss: a folded
    // continuation line, a blank before the colon, a lowercase name. All must be withheld from
    // other servers, while X-Keep must reach every one.
    client.setCustomHeaders(
        {"Authorization: Bearer t0ken-a", "Proxy-Authorization: Basic cHg=", " folded-secret",
         "Authorization : blank-before-colon", "cookie: mine=1", "X-Keep: yes"});
    QByteArray sink;
    QVERIFY(client.post("http://u:p@a:81/start", "", sink));
    // Request 0 is the TRACE, so the POST's requests start at index 1, one for each expected flag.
    QCOMPARE(servers.requests.size(), 1 + credentials.size());

    for (qsizetype i = 0; i < credentials.size(); ++i) {
        const QByteArray& request = servers.requests[1 + i].bytes;
        // The failure message names the request, its server and its full bytes.
        const QByteArray where = "request " + QByteArray::number(i + 1) + " to " +
                                 servers.requests[1 + i].server + ":\n" + request;
        // Each secret must appear exactly when the row expects credentials for this request, and
        // be absent otherwise.
        for (const char* secret : {"Authorization: Basic dTpw", "Proxy-Authorization: Basic cHg=",
                                   "folded-secret", "blank-before-colon", "cookie: mine=1"})
            QVERIFY2(request.contains(secret) == credentials[i], where.constData());
        // The CRLF on both sides makes this match a whole field line rather than part of another
        // one.
        QVERIFY2(request.contains("\r\nX-Keep: yes\r\n"), where.constData());
        QVERIFY2(!request.contains("t0ken-a"), where.constData()); // the client's own replaced it
    }
}

void TestClientRequests::successfulAnswerIsFinal_data() {
    QTest::addColumn<bool>("tracing");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QByteArray>("held");

    // An absolute Location on a success answer, which the client must not treat as a redirect.
    const QByteArray location = "Location: http://h/items/7\r\n";
    QTest::newRow("201 Created with Location was posted again")
        << false << "HTTP/1.1 201 Created\r\n" + location + "Content-Length: 2\r\n\r\nid" << true
        << QByteArray("id");
    QTest::newRow("200 with Location was posted again")
        << false << "HTTP/1.1 200 OK\r\n" + location + "Content-Length: 2\r\n\r\nok" << true
        << QByteArray("ok");
    // A 204 has no body, so the empty line after the head ends the answer even without a
    // Content-Length.
    QTest::newRow("204 with Location is final without a body")
        << false << "HTTP/1.1 204 No Content\r\n" + location + "\r\n"
        << true << QByteArray();
    // Redirects stay off for the TRACE; the row expects it to fail with a redirect failure even
    // though the status is 200.
    QTest::newRow("TRACE answered 200 with Location still fails")
        << true << "HTTP/1.1 200 OK\r\n" + location + "Content-Length: 2\r\n\r\nok" << false
        << QByteArray();
}

void TestClientRequests::successfulAnswerIsFinal() {
    QFETCH(bool, tracing);
    QFETCH(QByteArray, answer);
    QFETCH(bool, succeeds);
    QFETCH(QByteArray, held);

    MemoryServers servers;
    // Enough answers for a client that wrongly follows the Location.
    servers.answers = {answer, answer, answer};
    HttpClient client({}, {}, servers.factory());
    client.setHandleRedirects(!tracing);
    QByteArray sink;
    const bool ok =
        tracing ? client.trace("http://h/items") : client.post("http://h/items", "x", sink);
    QCOMPARE(ok, succeeds);
    // Exactly one request proves the Location was not followed.
    QCOMPARE(servers.requests.size(), 1);
    // For the TRACE the sink is never passed in, so it stays empty.
    QCOMPARE(sink, held);
    // The failure reason is only checked when the call fails.
    if (!succeeds)
        QCOMPARE(client.failure(), HttpClient::Failure::Redirect);
}

void TestClientRequests::factsOfTheLastAnswer_data() {
    QTest::addColumn<bool>("tracing");
    QTest::addColumn<QList<QByteArray>>("answers");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<qint64>("announced"); // -1: the body was not short of it

    // The value the client reports when the body was not short of an announced length.
    const qint64 notShort = -1;
    QTest::newRow("Content-Length met: not short")
        << false << QList<QByteArray>{Ok2} << true << QByteArray() << notShort;
    // Ten of the hundred announced bytes arrive before the close; the POST still succeeds, and the
    // announced 100 is what it reports.
    QTest::newRow("Content-Length 100, 10 bytes, then the close: short of 100")
        << false << QList<QByteArray>{"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"}
        << true << QByteArray() << qint64(100);
    // With no Content-Length, the close is the normal end of the body, so nothing was announced to
    // fall short of.
    QTest::newRow("the close ends a body that announced no length: not short")
        << false << QList<QByteArray>{"HTTP/1.0 200 OK\r\n\r\n0123456789"} << true << QByteArray()
        << notShort;
    // Under the limit of 50 set below, 60 of the 100 announced bytes pass the limit, and the row
    // expects the body then to count as not short.
    QTest::newRow("a body past the limit is not short, whatever it announced")
        << false
        << QList<QByteArray>{"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n" + QByteArray(60, 'b')}
        << true << QByteArray() << notShort;
    // The chunk announces 5 bytes but only "ab" arrives, so the POST fails rather than reporting a
    // short body.
    QTest::newRow("a chunked body cut short fails instead")
        << false
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab"}
        << false << QByteArray() << notShort;
    // The TRACE reads no body for the caller, so a short one reports no announced length.
    QTest::newRow("the TRACE's body is thrown away: never short")
        << true << QList<QByteArray>{"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"}
        << true << QByteArray() << notShort;
    // The Location is reported as sent, relative and unresolved, and no second request is made.
    QTest::newRow("a 201's Location is kept, not followed")
        << false
        << QList<QByteArray>{"HTTP/1.1 201 Created\r\nLocation: /made/1\r\nContent-Length: "
                             "2\r\n\r\nid"}
        << true << QByteArray("/made/1") << notShort;
    // After following the redirect, the final 200 has no Location, so none is reported.
    QTest::newRow("after a redirect, the final answer's Location: none")
        << false << QList<QByteArray>{redirectTo("/next"), Ok2} << true << QByteArray() << notShort;
    // With redirects off, the TRACE's 302 makes it fail, and its Location is still reported.
    QTest::newRow("the TRACE's Location, which ends it")
        << true
        << QList<QByteArray>{"HTTP/1.1 302 Found\r\nLocation: /login\r\nContent-Length: 0\r\n\r\n"}
        << false << QByteArray("/login") << notShort;
}

void TestClientRequests::factsOfTheLastAnswer() {
    QFETCH(bool, tracing);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(bool, succeeds);
    QFETCH(QByteArray, location);
    QFETCH(qint64, announced);

    MemoryServers servers;
    servers.answers = answers;
    HttpLimits limits;
    // 50 bytes is above every short body in the rows and below the 60-byte one.
    limits.bodyMax = 50;
    HttpClient client({}, limits, servers.factory());
    client.setHandleRedirects(!tracing);
    QByteArray sink;
    const bool ok = tracing ? client.trace("http://h/a") : client.post("http://h/a", "x", sink);
    QCOMPARE(ok, succeeds);
    QCOMPARE(client.location(), location);
    QCOMPARE(client.announcedLength(), announced);
    // Every answer listed in the row was served, so the number of requests matches the row.
    QCOMPARE(servers.nextAnswer, answers.size());
}

// One client makes the TRACE and the POST of a run: what the TRACE's answer
// left must not pass for the POST's.
void TestClientRequests::factsBelongToTheLastExchange() {
    MemoryServers servers;
    // In order: the TRACE's 302 with a 5-byte body, a 200 announcing 9 bytes but sending 3, a
    // chunked 403, and a whole 200.
    servers.answers = {"HTTP/1.1 302 Found\r\nLocation: /login\r\nContent-Length: 5\r\n\r\nlogin",
                       "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nabc",
                       "HTTP/1.1 403 Forbidden\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "4\r\nnope\r\n0\r\n\r\n",
                       Ok2};
    HttpClient client({}, {}, servers.factory());
    // Failed answers are kept, up to 1024 bytes, so the tests below can read them.
    client.setKeepFailedAnswer(1024);
    // Redirects are not being followed yet, so the 302 makes the TRACE fail.
    QVERIFY(!client.trace("http://h/a"));
    QCOMPARE(client.location(), QByteArray("/login"));
    // The 5-byte body of the failed 302 is kept whole.
    QCOMPARE(client.failedBody(), QByteArray("login"));

    client.setHandleRedirects(true);
    QByteArray sink;
    // The body is 3 bytes of an announced 9; the POST still succeeds, and the 9 is reported below.
    QVERIFY(client.post("http://h/a", "x", sink));
    // The TRACE's Location and failed answer no longer show once the POST has had its own answer.
    QCOMPARE(client.location(), QByteArray());
    QCOMPARE(client.failedHead(), QByteArray());
    QCOMPARE(client.failedBody(), QByteArray());
    QCOMPARE(client.announcedLength(), qint64(9));

    // A chunked failing answer is kept without its framing, as a held body is.
    QVERIFY(!client.post("http://h/a", "x", sink));
    // A 403 is a failure by status, not by transport or framing.
    QCOMPARE(client.failure(), HttpClient::Failure::Status);
    // The 4-byte chunk is kept without its size line or final chunk.
    QCOMPARE(client.failedBody(), QByteArray("nope"));
    // The 4 bytes fit in the 1024 kept, so nothing was cut.
    QVERIFY(!client.failedBodyCut());
    // A chunked body announces no length, so the 9 from the earlier answer is gone.
    QCOMPARE(client.announcedLength(), qint64(-1));

    // A whole success after a failure clears what the failed answer left.
    QVERIFY(client.post("http://h/a", "x", sink));
    QCOMPARE(client.failedHead(), QByteArray());
    QCOMPARE(client.failedBody(), QByteArray());
    QCOMPARE(client.announcedLength(), qint64(-1));
}

void TestClientRequests::bodyLimitIsTheSameForEveryFraming_data() {
    QTest::addColumn<bool>("tracing");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("overLimit"); // for the POST

    // The POST runs under a body limit of 10 bytes; the TRACE throws its
    // body away, and a body of 2 MiB is past what it reads of one.
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    // Twice the POST's limit of 10 bytes.
    const QByteArray twenty(20, 'b');
    const QByteArray large(2 * 1024 * 1024, 't');
    const QByteArray chunkedHead = ok + "Transfer-Encoding: chunked\r\n\r\n";
    // The TRACE rows only require the TRACE to succeed; the over-limit column is not read for
    // them.
    QTest::newRow("TRACE: 2 MiB by Content-Length")
        << true << ok + "Content-Length: " + QByteArray::number(large.size()) + "\r\n\r\n" + large
        << false;
    QTest::newRow("TRACE: 2 MiB chunked in one chunk failed")
        << true << chunkedHead + chunked(large.size(), large.size()) << false;
    QTest::newRow("TRACE: 2 MiB chunked in small chunks failed")
        << true << chunkedHead + chunked(large.size(), 4096) << false;
    QTest::newRow("TRACE: 2 MiB until close") << true << ok + "\r\n" + large << false;

    QTest::newRow("POST: past the limit by Content-Length")
        << false << ok + "Content-Length: 20\r\n\r\n" + twenty << true;
    // chunked(20, 20) is one chunk of 20 bytes.
    QTest::newRow("POST: past the limit in one chunk failed")
        << false << chunkedHead + chunked(20, 20) << true;
    // chunked(20, 3) is six chunks of 3 and one of 2, so the limit is crossed inside the fourth
    // chunk.
    QTest::newRow("POST: past the limit in small chunks failed")
        << false << chunkedHead + chunked(20, 3) << true;
    // A chunk size line far larger than the limit, followed by 20 bytes; the POST must still
    // succeed, report the body as over the limit and hold at most 10 bytes.
    QTest::newRow("POST: a chunk size far past the limit failed")
        << false << chunkedHead + "FFFFFFFFFFFFFFF\r\n" + twenty << true;
    QTest::newRow("POST: past the limit until close") << false << ok + "\r\n" + twenty << true;
    // chunked(10, 4) gives chunks of 4, 4 and 2, exactly 10 bytes: held whole and not over the
    // limit.
    QTest::newRow("POST: chunked body at the limit is held")
        << false << chunkedHead + chunked(10, 4) << false;
}

void TestClientRequests::bodyLimitIsTheSameForEveryFraming() {
    QFETCH(bool, tracing);
    QFETCH(QByteArray, answer);
    QFETCH(bool, overLimit);

    MemoryServers servers;
    servers.answers = {answer};
    HttpLimits limits;
    limits.bodyMax = 10;
    HttpClient client({}, limits, servers.factory());
    // The TRACE has no sink, so success is all there is to check.
    if (tracing) {
        QVERIFY(client.trace("http://h/"));
        return;
    }
    QByteArray sink;
    // Passing the limit does not make the POST fail; it is reported by bodyOverLimit instead.
    QVERIFY(client.post("http://h/", "", sink));
    QCOMPARE(client.bodyOverLimit(), overLimit);
    // Whatever the framing, the held body never grows past the limit.
    QVERIFY(sink.size() <= limits.bodyMax);
    if (!overLimit)
        QCOMPARE(sink, QByteArray(10, 'c'));
}

namespace {

// Keeps where each request's second piece lay in memory.
class PieceRecorder : public MemoryTransport {
public:
    // Keeps a reference to the test's list, which must outlive every transport the factory makes.
    PieceRecorder(MemoryServers& servers, QList<const char*>& bodies)
        : MemoryTransport(servers), bodies_(bodies) {}
    using MemoryTransport::writeAll;
    // Records where the body piece lies before passing both pieces on, so the test can compare
    // that address with the caller's buffer.
    bool writeAll(QByteArrayView head, QByteArrayView body, int timeoutMs) override {
        bodies_.append(body.data());
        return MemoryTransport::writeAll(head, body, timeoutMs);
    }

private:
    QList<const char*>& bodies_;
};

} // namespace

void TestClientRequests::bodyLeavesFromTheCallersBuffer() {
    // A body of some MiB, changing with every byte so a lost or doubled
    // piece shows.
    QByteArray body(3 * 1024 * 1024 + 7, Qt::Uninitialized);
    // Each byte depends on its index and on its thousand-block, so a lost, doubled or misplaced
    // piece changes the bytes received.
    for (qsizetype i = 0; i < body.size(); ++i)
        body[i] = char(i * 13 + i / 1000);
    MemoryServers servers;
    servers.answers = {Ok2};
    QList<const char*> bodies;
    // The factory captures the servers and the list by reference; each transport it makes records
    // into the same list.
    HttpClient client({}, {}, [&] { return std::make_unique<PieceRecorder>(servers, bodies); });
    client.setCustomHeaders({"Content-Type: application/octet-stream"});
    QByteArray sink;
    QVERIFY(client.post("http://h:8080/up", body, sink));
    QCOMPARE(servers.requests.size(), 1);
    // The exact head, field by field and in order, followed by the whole body.
    const QByteArray expected = "POST /up HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: " +
                                QByteArray::number(body.size()) +
                                "\r\nContent-Type: application/octet-stream\r\nHost: h:8080\r\n"
                                "Accept: text/html, */*\r\nAccept-Encoding: identity\r\n"
                                "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n" +
                                body;
    QVERIFY(servers.requests[0].bytes == expected); // QCOMPARE would print megabytes
    // Sent from where it lies, not from a copy joined to the head.
    QCOMPARE(bodies, QList<const char*>{body.constData()});
}

namespace {

// An answer announcing 1 GiB and sending bytes for as long as it is read.
class EndlessBody : public Transport {
public:
    using Transport::writeAll;
    // Connecting always succeeds, and everything written is discarded.
    bool connectTo(const QByteArray&, quint16, int) override { return true; }
    bool writeAll(QByteArrayView, int) override { return true; }
    // The first read returns the head; every later read fills the whole buffer with 'x' and never
    // returns 0, so the body never ends by a close.
    qint64 read(char* buffer, qint64 size, int) override {
        if (!headSent_) {
            headSent_ = true;
            const QByteArray head = "HTTP/1.0 200 OK\r\nContent-Length: 1073741824\r\n\r\n";
            std::memcpy(buffer, head.constData(), size_t(head.size()));
            return head.size();
        }
        std::memset(buffer, 'x', size_t(size));
        return size;
    }
    void close() override {}

private:
    bool headSent_ = false;
};

} // namespace

// The child's result comes back only through its exit status, so each way of failing has its own
// code.
void TestClientRequests::bodyTooLargeForMemoryIsNotHeld() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Built with a sanitizer, the test is skipped.
    QSKIP("the sanitizers reserve more address space than any small limit allows");
#endif
    // The address space already in use is the base the child's limit is counted from.
    const qint64 inUse = addressSpaceInUse();
    QVERIFY(inUse > 0);
    // A child with little address space to spare reads a body of 1 GiB. The
    // body limit is far above that, so only memory can stop it.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // 96 MiB above what is already in use, far too little to hold a 1 GiB body.
        const rlim_t cap = rlim_t(inUse + 96 * 1024 * 1024);
        const rlimit limit{cap, cap};
        // Exit code 3 tells a limit that could not be set apart from a failed check.
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(3);
        // With default limits, only running out of memory could stop the read early.
        HttpClient client({}, {}, [] { return std::make_unique<EndlessBody>(); });
        QByteArray sink;
        const bool ok = client.post("http://h/", "", sink);
        ::_exit(ok && client.bodyOverLimit() && sink.isEmpty() ? 0 : 2);
    }
    // The child succeeded only if it exited normally, with code 0, and not through a signal.
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status), qPrintable(QStringLiteral("child ended by signal %1")
                                               .arg(WIFSIGNALED(status) ? WTERMSIG(status) : 0)));
    QCOMPARE(WEXITSTATUS(status), 0);
}

namespace {

// A transport whose every step fails the way memory running out does.
class Throwing : public Transport {
public:
    // The step picks the call that throws: 0 for connecting, 1 for writing, 2 for reading.
    explicit Throwing(int step) : step_(step) {}
    using Transport::writeAll;
    bool connectTo(const QByteArray&, quint16, int) override { return check(0); }
    bool writeAll(QByteArrayView, int) override { return check(1); }
    qint64 read(char* buffer, qint64, int) override {
        check(2);
        // 23 bytes: a 17-byte status line, the empty line ending the head, and "body".
        std::memcpy(buffer, "HTTP/1.0 200 OK\r\n\r\nbody", 23);
        return 23;
    }
    void close() override {}

private:
    bool check(int step) {
        // std::bad_alloc is what a failed allocation throws.
        if (step == step_)
            throw std::bad_alloc();
        return true;
    }
    int step_;
};

} // namespace

void TestClientRequests::noExceptionLeavesTheClient() {
    // Each step makes a different call throw, and each gets a fresh client.
    for (int step = 0; step < 3; ++step) {
        HttpClient client({}, {}, [step] { return std::make_unique<Throwing>(step); });
        QByteArray sink;
        // The exception must be caught inside the client and turned into a false return with an
        // internal failure.
        QVERIFY(!client.trace("http://h/"));
        QCOMPARE(client.failure(), HttpClient::Failure::Internal);
        // After the caught exception the same client still handles a POST, failing the same way
        // and leaving the sink empty.
        QVERIFY(!client.post("http://h/", "x", sink));
        QCOMPARE(client.failure(), HttpClient::Failure::Internal);
        QVERIFY(sink.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestClientRequests)
#include "tst_clientrequests.moc"
