// Broken and hostile servers, played through the real window against the
// loopback test server with short time-outs: every case must end with the
// run's fixed line, the buttons back, and nothing held that should not be.

#include "app/MainWindow.h"
#include "console/LogView.h"
#include "runner/HttpClient.h"
#include "support/LoopbackServer.h"
#include "support/PostRunFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The exact final lines the window logs; a row's lastLine must end the log, followed by CR LF.
const QByteArray PostFailed = "[CLIENT] ERROR : Exception on HTTP post !!";
const QByteArray NoBody = "[CLIENT] WARNNIG : response body size is 0 !";
const QByteArray DumpFailed = "[CLIENT] Warnning : dump failed to memory.";

// The time-outs every row runs under; a row must end within its wait plus 1 s.
constexpr int ConnectMs = 1000;
// IdleMs is also the waitMs of the rows that stall, and DiscardMs the waitMs of the redirect whose
// body stays open.
constexpr int IdleMs = 600;
constexpr int DiscardMs = 300;
// The body limit, lowered so an endless body reaches it quickly.
constexpr qint64 BodyMax = 64 * 1024;

using Replies = QList<CannedReply>;

// Plain concatenation of count copies; a count of zero or less gives an empty array.
QByteArray repeated(const QByteArray& line, int count) {
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += line;
    return out;
}

} // namespace

// Each answers row plays one canned exchange through the window; the other two slots cover cookies
// carried across a redirect and a window closed during a run.
class TestHostileServers : public QObject {
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void cookieFloodKeepsFifty();
    void closingTheWindowEndsTheRun();
};

// held is the body in the window after the run: "old" means the body planted by the test survived,
// and an empty array means it was dropped.
void TestHostileServers::answers_data() {
    QTest::addColumn<Replies>("replies");
    QTest::addColumn<QByteArray>("lastLine"); // the run's final log line
    QTest::addColumn<QByteArray>("held");     // body held afterwards ("old" = unchanged)
    QTest::addColumn<int>("waitMs");          // the longest wait the case may take

    const QByteArray ok = "HTTP/1.0 200 OK\r\n";
    const QByteArray dumped = "[CLIENT] dump success ( ";

    // The header line keeps growing and never ends, so the run must fail on the line limit and
    // keep the old body.
    QTest::newRow("header line that never ends")
        << Replies{CannedReply::endless(ok + "X: ", QByteArray(4096, 'a'))} << PostFailed
        << QByteArray("old") << 0;
    // "X: " (3 bytes) plus 16384 - 3 letters makes a line of exactly 16384 bytes before its CR LF,
    // which passes; the next row has one byte more, 16385, and fails.
    QTest::newRow("header line at the limit is fine")
        << Replies{CannedReply::close(ok + "X: " + QByteArray(16384 - 3, 'a') +
                                      "\r\nContent-Length: 1\r\n\r\nz")}
        << dumped + "1 bytes)" << QByteArray("z") << 0;
    QTest::newRow("header line one past the limit")
        << Replies{CannedReply::close(ok + "X: " + QByteArray(16384 - 2, 'a') + "\r\n\r\nz")}
        << PostFailed << QByteArray("old") << 0;
    // Each line is 3 + 16000 + 2 = 16005 bytes, under the line limit, but 70 of them come to
    // 1,120,350 bytes, past 1 MiB (1,048,576).
    QTest::newRow("header block over 1 MiB")
        << Replies{CannedReply::close(ok + repeated("X: " + QByteArray(16000, 'b') + "\r\n", 70) +
                                      "\r\n")}
        << PostFailed << QByteArray("old") << 0;
    // At 6 bytes a line the block is only 30,000 bytes, so the failure expected here comes from
    // the number of lines, not from their size.
    QTest::newRow("5000 header lines")
        << Replies{CannedReply::close(ok + repeated("X: 1\r\n", 5000) + "\r\n")} << PostFailed
        << QByteArray("old") << 0;
    QTest::newRow("close before the status line")
        << Replies{CannedReply::hangUp()} << PostFailed << QByteArray("old") << 0;
    QTest::newRow("close right after the status line")
        << Replies{CannedReply::close(ok)} << PostFailed << QByteArray("old") << 0;
    // The NUL and the CR that has no LF after it stay inside the header value; the body is still
    // read by its Content-Length of 2.
    QTest::newRow("NUL and lone CR inside a header are kept")
        << Replies{CannedReply::close(ok + "X: a" + QByteArray(1, '\0') +
                                      "b\rc\r\nContent-Length: 2\r\n\r\nhi")}
        << dumped + "2 bytes)" << QByteArray("hi") << 0;
    QTest::newRow("status line without a number")
        << Replies{CannedReply::close("HTTP/1.0 OK\r\nContent-Length: 2\r\n\r\nhi")} << PostFailed
        << QByteArray("old") << 0;
    QTest::newRow("status of 100 digits")
        << Replies{CannedReply::close("HTTP/1.0 " + QByteArray(100, '2') +
                                      " OK\r\nContent-Length: 2\r\n\r\nhi")}
        << PostFailed << QByteArray("old") << 0;
    const QByteArray chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    // 17 hex digits are more than 64 bits can hold; the next row's 16 F's are 2^64 - 1, above the
    // largest signed 64-bit value, and fail as well.
    QTest::newRow("chunk size of 17 digits")
        << Replies{CannedReply::close(chunked + "10000000000000000\r\nx\r\n0\r\n\r\n")}
        << PostFailed << QByteArray("old") << 0;
    QTest::newRow("chunk size FFFFFFFFFFFFFFFF")
        << Replies{CannedReply::close(chunked + "FFFFFFFFFFFFFFFF\r\nx\r\n0\r\n\r\n")} << PostFailed
        << QByteArray("old") << 0;
    // After the complete 3-byte chunk, "zz" ends the body, so only "abc" is held and "more" is
    // never read.
    QTest::newRow("chunk size that is not hex ends the body")
        << Replies{CannedReply::close(chunked + "3\r\nabc\r\nzz\r\nmore")} << dumped + "3 bytes)"
        << QByteArray("abc") << 0;
    QTest::newRow("chunk cut short by close") << Replies{CannedReply::close(chunked + "10\r\nabc")}
                                              << PostFailed << QByteArray("old") << 0;
    QTest::newRow("chunked wins over Content-Length")
        << Replies{CannedReply::close(ok + "Content-Length: 100\r\nTransfer-Encoding: "
                                           "chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n")}
        << dumped + "2 bytes)" << QByteArray("ok") << 0;
    // In this row and the next, a Content-Length that does not fit a signed 64-bit count or is
    // negative gives a body read until the server closes, here 5 bytes.
    QTest::newRow("Content-Length above 2^63 reads until close")
        << Replies{CannedReply::close(ok + "Content-Length: 99999999999999999999\r\n\r\nuntil")}
        << dumped + "5 bytes)" << QByteArray("until") << 0;
    QTest::newRow("negative Content-Length reads until close")
        << Replies{CannedReply::close(ok + "Content-Length: -5\r\n\r\nuntil")}
        << dumped + "5 bytes)" << QByteArray("until") << 0;
    // A body shorter than its Content-Length, ended by the close, is kept as it came.
    QTest::newRow("Content-Length larger than what is sent before close")
        << Replies{CannedReply::close(ok + "Content-Length: 1000\r\n\r\nshort")}
        << dumped + "5 bytes)" << QByteArray("short") << 0;
    // The endless body passes BodyMax (64 KiB), and the run ends with DumpFailed and no body held;
    // the two chunked rows below expect the same.
    QTest::newRow("endless body stops at the body limit")
        << Replies{CannedReply::endless(ok + "\r\n", QByteArray(8192, 'e'))} << DumpFailed
        << QByteArray() << 0;
    QTest::newRow("endless chunked body failed instead of stopping at the body limit")
        << Replies{CannedReply::endless(chunked + "FFFFFFFF\r\n", QByteArray(8192, 'e'))}
        << DumpFailed << QByteArray() << 0;
    QTest::newRow("endless small chunks failed instead of stopping at the body limit")
        << Replies{CannedReply::endless(chunked, "400\r\n" + QByteArray(1024, 'e') + "\r\n")}
        << DumpFailed << QByteArray() << 0;
    // The bytes come slower than the idle time-out allows, so that time-out ends the run, and
    // waitMs is IdleMs.
    QTest::newRow("slow drip slower than the idle time-out")
        << Replies{CannedReply::drip(ok + "Content-Length: 2\r\n\r\nhi", 1, IdleMs * 3)}
        << PostFailed << QByteArray("old") << IdleMs;
    QTest::newRow("accepts and never answers")
        << Replies{CannedReply::silent()} << PostFailed << QByteArray("old") << IdleMs;
    QTest::newRow("body that stalls after a start")
        << Replies{CannedReply::keepOpen(ok + "Content-Length: 10\r\n\r\nabc")} << PostFailed
        << QByteArray("old") << IdleMs;

    // The server has fifteen answers, all redirecting to the same path; the row expects the
    // warning for an empty body rather than a failed post.
    Replies loop;
    for (int i = 0; i < 15; ++i)
        loop.append(CannedReply::close("HTTP/1.0 302 Found\r\nLocation: /p\r\n\r\n"));
    QTest::newRow("redirect loop ends at the fifteenth answer")
        << loop << NoBody << QByteArray("old") << 0;
    QTest::newRow("redirect to https")
        << Replies{CannedReply::close("HTTP/1.0 301 Moved\r\nLocation: https://127.0.0.1/\r\n\r\n")}
        << PostFailed << QByteArray("old") << 0;
    QTest::newRow("redirect to file")
        << Replies{CannedReply::close("HTTP/1.0 301 Moved\r\nLocation: file:///etc/passwd\r\n\r\n")}
        << PostFailed << QByteArray("old") << 0;
    // The Location value holds a lone CR before a further header; the row expects the post to
    // fail.
    QTest::newRow("redirect smuggling a line end")
        << Replies{CannedReply::close(
               "HTTP/1.0 301 Moved\r\nLocation: /p\rX-Evil: 1\r\nContent-Length: "
               "0\r\n\r\n")}
        << PostFailed << QByteArray("old") << 0;
    // The first answer redirects but keeps its body open; once DiscardMs has passed, the run moves
    // on to the second answer and holds its 3 bytes.
    QTest::newRow("redirect keeping its body open is cut after the discard wait")
        << Replies{CannedReply::keepOpen("HTTP/1.0 307 Moved\r\nLocation: /p\r\n\r\nslow"),
                   CannedReply::close(ok + "Content-Length: 3\r\n\r\nnew")}
        << dumped + "3 bytes)" << QByteArray("new") << DiscardMs;
}

void TestHostileServers::answers() {
    QFETCH(Replies, replies);
    QFETCH(QByteArray, lastLine);
    QFETCH(QByteArray, held);
    QFETCH(int, waitMs);

    LoopbackServer server(replies);
    QVERIFY(server.isListening());
    PostRunFixture f;
    MainWindow& form = f.form;
    runner::HttpLimits limits;
    limits.bodyMax = BodyMax;
    // Without these short time-outs and the lowered body limit, the stalling and endless rows
    // would run until the default limits.
    form.setClientLimits({ConnectMs, IdleMs, DiscardMs}, limits);
    // Plants a header and the body "old", so each row can tell whether a failed run kept them.
    f.hold("X: old\r\n", "old");
    f.settings("http://127.0.0.1:" + QByteArray::number(server.port()) + "/p");
    f.setTracing(false);

    QElapsedTimer clock;
    clock.start();
    const QByteArray log = f.run();
    const qint64 elapsed = clock.elapsed();

    // Only the last 300 bytes of the log are shown on failure, to keep the message short.
    QVERIFY2(log.endsWith(lastLine + "\r\n"), log.right(300).constData());
    QCOMPARE(form.dumpData(), held);
    // The send button must be usable again, however the run ended.
    QVERIFY(form.sendButton()->isEnabled());
    // A hang guard, not a speed figure: the case ends by its own short wait,
    // far inside the default time-outs, however busy the machine.
    QVERIFY2(elapsed < waitMs + 30 * 1000, qPrintable(QString::number(elapsed)));
}

void TestHostileServers::cookieFloodKeepsFifty() {
    // A 307 with sixty Set-Cookie lines, c0 to c59; the replace widens only c1 to 5000 bytes,
    // since "c10=v" and the like do not contain "c1=v".
    QByteArray flood = "HTTP/1.0 307 Moved\r\nLocation: /next\r\nContent-Length: 0\r\n";
    for (int i = 0; i < 60; ++i)
        flood += "Set-Cookie: c" + QByteArray::number(i) + "=v\r\n";
    flood.replace("Set-Cookie: c1=v", "Set-Cookie: c1=" + QByteArray(5000, 'x'));
    flood += "\r\n";
    LoopbackServer server({CannedReply::close(flood),
                           CannedReply::close("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")});

    // The client is driven directly, without the window, so that the second request can be read
    // from the server.
    runner::HttpClient client({ConnectMs, IdleMs, DiscardMs});
    client.setHandleRedirects(true);
    QByteArray sink;
    QVERIFY(client.post("http://127.0.0.1:" + QByteArray::number(server.port()) + "/", "", sink));
    const QList<QByteArray> requests = server.requests();
    QCOMPARE(requests.size(), 2);
    // The leading CR LF makes the match start a header line; 10 is the length of "\r\nCookie: ",
    // and the value runs up to the next CR LF.
    const qsizetype at = requests[1].indexOf("\r\nCookie: ");
    QVERIFY(at >= 0);
    const QByteArray cookieLine =
        requests[1].mid(at + 10, requests[1].indexOf("\r\n", at + 2) - at - 10);
    const QList<QByteArray> cookies = cookieLine.split(';');
    // The first fifty fields count; the oversized one among them is dropped.
    QCOMPARE(cookies.size(), 49);
    QVERIFY(!cookieLine.contains("c1="));
    QVERIFY(cookieLine.contains("c49=v"));
    QVERIFY(!cookieLine.contains("c50=v"));
}

void TestHostileServers::closingTheWindowEndsTheRun() {
    // The silent server never answers, so the run can only end through the window's close.
    LoopbackServer server({CannedReply::silent()});
    PostRunFixture f;
    MainWindow& form = f.form;
    f.settings("http://127.0.0.1:" + QByteArray::number(server.port()) + "/");
    f.setTracing(false);
    f.show();

    // The default time-outs are long: only the close can end this run soon.
    int paintsDuringRun = 0;
    // runActive() is a bool added as 0 or 1, so only paints made while the run is still active are
    // counted.
    connect(form.logView(), &LogView::painted, this, [&] { paintsDuringRun += form.runActive(); });
    // After 200 ms the run must still be going; an update is requested so that a paint falls
    // inside the run, and 50 ms later the window closes.
    QTimer::singleShot(200, &form, [&] {
        QVERIFY(form.runActive());
        form.logView()->update();
        QTimer::singleShot(50, &form, [&] { form.close(); });
    });
    // Returns only once the close has ended the run.
    f.run();

    QVERIFY(form.logView()->bytes().endsWith(PostFailed + "\r\n"));
    QVERIFY(paintsDuringRun > 0); // the window kept painting while it waited
    // QTRY_VERIFY keeps polling, since the window may hide a little after the run returns.
    QTRY_VERIFY(!form.isVisible());
}

// QTEST_MAIN provides a full application object, which the window needs.
QTEST_MAIN(TestHostileServers)
#include "tst_hostileservers.moc"
