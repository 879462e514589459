// The nginx fixture of the end-to-end tests answers as they expect, asked
// over a plain socket.

#include "support/NginxServer.h"
#include "support/TestSocket.h"

#include <QtTest>

// Qt runs private slots in declaration order. The server started in initTestCase is shared by
// every answers row, and stopsWithItsObject comes last because it destroys the server.
class TestNginxServer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void answers_data();
    void answers();
    void stopsWithItsObject();

private:
    // Kept in a unique_ptr so that stopsWithItsObject can destroy the server partway through the
    // run.
    std::unique_ptr<NginxServer> nginx_;
};

void TestNginxServer::initTestCase() {
    if (!NginxServer::available())
        QSKIP("nginx is not installed (test.sh installs it)");
    nginx_ = std::make_unique<NginxServer>();
    QVERIFY2(nginx_->isRunning(), qPrintable(nginx_->failure()));
}

void TestNginxServer::answers_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QByteArrayList>("headerLines");
    QTest::addColumn<QByteArray>("body"); // empty: not checked

    const QByteArray cookie = NginxServer::cookie;
    // The port is known only at run time, so %PORT% in requests and expected headers is replaced
    // in answers. The six body bytes match Content-Length 6.
    QTest::newRow("POST to /post answered 200 with its body")
        << QByteArray("POST /post HTTP/1.0\r\nHost: 127.0.0.1:%PORT%\r\nContent-Length: 6\r\n\r\n"
                      "a\n\rb\n\r")
        << QByteArray("HTTP/1.1 200 OK") << QByteArrayList{"Content-Length: 16"}
        << QByteArray(NginxServer::postAnswer);
    QTest::newRow("/old redirects 307 to /post")
        << QByteArray("POST /old HTTP/1.0\r\nHost: 127.0.0.1:%PORT%\r\nContent-Length: 1\r\n\r\nx")
        << QByteArray("HTTP/1.1 307 Temporary Redirect")
        << QByteArrayList{"Location: http://127.0.0.1:%PORT%/post"} << QByteArray();
    QTest::newRow("/login sets the cookie and redirects to /whoami")
        << QByteArray("POST /login HTTP/1.0\r\nHost: 127.0.0.1:%PORT%\r\nContent-Length: 0\r\n\r\n")
        << QByteArray("HTTP/1.1 307 Temporary Redirect")
        << QByteArrayList{"Location: http://127.0.0.1:%PORT%/whoami",
                          "Set-Cookie: " + cookie + "; Path=/"}
        << QByteArray();
    QTest::newRow("/whoami sees the cookie sent back")
        << QByteArray("POST /whoami HTTP/1.0\r\nHost: 127.0.0.1:%PORT%\r\nContent-Length: 0\r\n"
                      "Cookie: " +
                      cookie + "\r\n\r\n")
        << QByteArray("HTTP/1.1 200 OK") << QByteArrayList{}
        << QByteArray(NginxServer::cookieAnswer);
    QTest::newRow("/whoami without the cookie answers otherwise")
        << QByteArray(
               "POST /whoami HTTP/1.0\r\nHost: 127.0.0.1:%PORT%\r\nContent-Length: 0\r\n\r\n")
        << QByteArray("HTTP/1.1 200 OK") << QByteArrayList{}
        << QByteArray(NginxServer::noCookieAnswer);
    // Uses HTTP/1.1 with Connection: close so the server closes after replying, which sawEnd
    // needs; the HTTP/1.0 rows close by default.
    QTest::newRow("TRACE refused with 405")
        << QByteArray("TRACE /post HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\nConnection: close\r\n\r\n")
        << QByteArray("HTTP/1.1 405 Not Allowed") << QByteArrayList{} << QByteArray();
}

void TestNginxServer::answers() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, statusLine);
    QFETCH(QByteArrayList, headerLines);
    QFETCH(QByteArray, body);

    const QByteArray port = QByteArray::number(nginx_->port());
    TestSocket client(nginx_->port());
    QVERIFY(client.write(request.replace("%PORT%", port)));
    const QByteArray answer = client.readAll();
    QVERIFY(client.sawEnd());
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    QVERIFY2(headEnd > 0, answer.constData());
    // Splitting on '\n' and then trimming removes each line's '\r', so status and header lines
    // compare as plain text.
    QByteArrayList lines = answer.left(headEnd).split('\n');
    for (QByteArray& line : lines)
        line = line.trimmed();
    QCOMPARE(lines.first(), statusLine);
    // expected is a copy, so replacing %PORT% in it leaves the fetched row data unchanged.
    for (QByteArray expected : headerLines)
        QVERIFY2(lines.contains(expected.replace("%PORT%", port)), answer.constData());
    if (!body.isEmpty())
        QCOMPARE(answer.mid(headEnd + 4), body);
}

void TestNginxServer::stopsWithItsObject() {
    const quint16 port = nginx_->port();
    nginx_.reset();
    // Once the object is reset, a new connection to the same port must fail, showing that the
    // server stopped along with it.
    QVERIFY(!TestSocket(port).isConnected());
}

QTEST_GUILESS_MAIN(TestNginxServer)
#include "tst_nginxserver.moc"
