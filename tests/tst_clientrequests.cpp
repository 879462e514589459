// What the client sends after answers that try to shape its next request,
// with the servers played from memory.

#include "runner/HttpClient.h"
#include "support/MemoryTransport.h"

#include <QList>
#include <QTest>

#include <cstring>

using namespace runner;

namespace {

// One canned answer per connection, in order; what each connection was sent.
// The field lines of a request's head, line ends removed.
QList<QByteArray> fieldLines(const QByteArray& request) {
    QList<QByteArray> lines = request.left(request.indexOf("\r\n\r\n")).split('\n');
    lines.removeFirst();
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

} // namespace

class TestClientRequests : public QObject {
    Q_OBJECT

private slots:
    void cookiesSentBackAfterRedirect_data();
    void cookiesSentBackAfterRedirect();
};

void TestClientRequests::cookiesSentBackAfterRedirect_data() {
    QTest::addColumn<QByteArray>("setCookie");
    QTest::addColumn<QByteArray>("cookieLine"); // empty: the next request has none

    QTest::newRow("plain cookie sent back") << QByteArray("a=1") << QByteArray("Cookie: a=1");
    QTest::newRow("tab inside a value is only a blank")
        << QByteArray("a=x\ty") << QByteArray("Cookie: a=x\ty");
    // Found by fuzzing: the CR stayed in the value and went out in the
    // Cookie line, where a server or proxy may read it as a line end.
    QTest::newRow("lone CR in a value: cookie dropped") << QByteArray("r=1C\rno") << QByteArray();
    QTest::newRow("lone CR before a smuggled field: cookie dropped")
        << QByteArray("a=b\rX-Evil: 1") << QByteArray();
    QTest::newRow("NUL in a value: cookie dropped") << QByteArray("a=b\0c", 5) << QByteArray();
    QTest::newRow("DEL in a name: cookie dropped") << QByteArray("a\x7f=1") << QByteArray();
}

void TestClientRequests::cookiesSentBackAfterRedirect() {
    QFETCH(QByteArray, setCookie);
    QFETCH(QByteArray, cookieLine);

    MemoryServers servers;
    servers.answers = {"HTTP/1.1 302 Found\r\nSet-Cookie: " + setCookie +
                           "\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n",
                       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"};
    HttpClient client({}, {}, servers.factory());
    client.HandleRedirects = true;
    QByteArray body;
    QVERIFY(client.post("http://h/a", "x", body));
    QCOMPARE(body, QByteArray("ok"));
    QCOMPARE(servers.requests.size(), 2);

    QList<QByteArray> cookies;
    for (const QByteArray& line : fieldLines(servers.requests[1].bytes)) {
        QVERIFY2(!line.contains('\r') && !line.contains('\0'), line.constData());
        if (line.startsWith("Cookie:"))
            cookies.append(line);
    }
    QCOMPARE(cookies, cookieLine.isEmpty() ? QList<QByteArray>() : QList<QByteArray>{cookieLine});
}

QTEST_GUILESS_MAIN(TestClientRequests)
#include "tst_clientrequests.moc"
