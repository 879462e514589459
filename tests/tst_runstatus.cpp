#include "app/RunStatus.h"
#include "console/LogView.h"
#include "support/ClosedPort.h"
#include "support/LoopbackServer.h"
#include "support/PostRunFixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QtTest>

namespace {

using Stage = runner::RunProgress::Stage;

const QByteArray PostFailed = "[CLIENT] ERROR : Exception on HTTP post !!";
const QByteArray TraceFailed = "[CLIENT] ERROR : Failed to tracing server !";

// An answer that has begun and then stops: the head and part of the body.
const QByteArray StartedAnswer = "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789";

// Shown and active, so that a key reaches the window as a user's does. The
// start-up at the first show sets the default paths; the fixture's come back
// after it.
bool showActive(PostRunFixture& f) {
    f.form.show();
    f.form.activateWindow();
    if (!QTest::qWaitForWindowActive(&f.form))
        return false;
    f.form.urlPathBox()->setText(f.dir.filePath("url.txt"));
    f.form.headerPathBox()->setText(f.dir.filePath("headers.txt"));
    f.form.bodyPathBox()->setText(f.dir.filePath("body.txt"));
    return true;
}

// A run's duration as the outcome line gives it.
const QString Took = QStringLiteral("\\d+ m?s");

// The status bar shows the line the pattern matches in full, as its tool tip,
// and in its text either the same or its start, cut to fit.
void checkLastRun(const QStatusBar* bar, const QString& pattern) {
    const QString full = bar->toolTip();
    const QString shown = bar->currentMessage();
    QVERIFY2(QRegularExpression('^' + pattern + '$').match(full).hasMatch(), qPrintable(full));
    if (shown == full)
        return;
    QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
    QVERIFY(full.startsWith(shown.chopped(1)));
    QVERIFY(bar->fontMetrics().horizontalAdvance(shown) < bar->width());
}

} // namespace

// What the status bar says while a run waits, and Escape ending the run.
class TestRunStatus : public QObject {
    Q_OBJECT

private slots:
    void statusText_data();
    void statusText();
    void lastRunText_data();
    void lastRunText();
    void statusDuringRunThenCancelled_data();
    void statusDuringRunThenCancelled();
    void lastRunInStatusBar_data();
    void lastRunInStatusBar();
    void noticeThenLastRunThenWait();
    void escapeOutsideARunChangesNothing();
};

void TestRunStatus::statusText_data() {
    QTest::addColumn<int>("stage");
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<qint64>("received");
    QTest::addColumn<QString>("text");

    const QByteArray server = "127.0.0.1:8080";
    QTest::newRow("posting, MiB with one decimal, seconds rounded down")
        << int(Stage::Post) << server << qint64(12999) << qint64(3355443)
        << "Posting to 127.0.0.1:8080 ... 12 s, 3.2 MiB received. Esc cancels.";
    QTest::newRow("tracing, nothing received yet")
        << int(Stage::Trace) << server << qint64(0) << qint64(0)
        << "Tracing 127.0.0.1:8080 ... 0 s, 0 bytes received. Esc cancels.";
    QTest::newRow("one byte is singular")
        << int(Stage::Post) << server << qint64(1000) << qint64(1)
        << "Posting to 127.0.0.1:8080 ... 1 s, 1 byte received. Esc cancels.";
    QTest::newRow("1023 bytes not yet KiB")
        << int(Stage::Post) << server << qint64(0) << qint64(1023)
        << "Posting to 127.0.0.1:8080 ... 0 s, 1023 bytes received. Esc cancels.";
    QTest::newRow("1024 bytes are KiB")
        << int(Stage::Post) << server << qint64(0) << qint64(1024)
        << "Posting to 127.0.0.1:8080 ... 0 s, 1.0 KiB received. Esc cancels.";
    QTest::newRow("GiB past 1024 MiB")
        << int(Stage::Post) << server << qint64(120000) << qint64(3) * 1024 * 1024 * 1024 / 2
        << "Posting to 127.0.0.1:8080 ... 120 s, 1.5 GiB received. Esc cancels.";
    QTest::newRow("reading the files names no server")
        << int(Stage::Load) << QByteArray() << qint64(2500) << qint64(0)
        << "Reading the setting files ... 2 s. Esc cancels.";
    QTest::newRow("a URL that names no server")
        << int(Stage::Post) << QByteArray() << qint64(0) << qint64(0)
        << "Posting to the URL ... 0 s, 0 bytes received. Esc cancels.";
}

void TestRunStatus::statusText() {
    QFETCH(int, stage);
    QFETCH(QByteArray, server);
    QFETCH(qint64, elapsedMs);
    QFETCH(qint64, received);
    QFETCH(QString, text);
    QCOMPARE(runStatusText({Stage(stage), server, elapsedMs, received}), text);
}

void TestRunStatus::statusDuringRunThenCancelled_data() {
    QTest::addColumn<bool>("tracing");
    QTest::addColumn<QString>("waiting");
    QTest::addColumn<QByteArray>("failureLine");

    // The TRACE's answer stops after its head and ten body bytes.
    QTest::newRow("waiting for the TRACE")
        << true
        << "Tracing 127\\.0\\.0\\.1:%1 \\.\\.\\. \\d+ s, 51 bytes received\\. Esc cancels\\."
        << TraceFailed;
    QTest::newRow("waiting for the POST")
        << false
        << "Posting to 127\\.0\\.0\\.1:%1 \\.\\.\\. \\d+ s, 51 bytes received\\. Esc cancels\\."
        << PostFailed;
}

void TestRunStatus::statusDuringRunThenCancelled() {
    QFETCH(bool, tracing);
    QFETCH(QString, waiting);
    QFETCH(QByteArray, failureLine);

    LoopbackServer server({CannedReply::keepOpen(StartedAnswer)});
    PostRunFixture f;
    MainWindow& form = f.form;
    f.settings("http://127.0.0.1:" + QByteArray::number(server.port()) + "/");
    f.setTracing(tracing);
    QVERIFY(showActive(f));
    form.statusBar()->showMessage("the notice");
    const QByteArray logBefore = form.logView()->bytes();

    QSignalSpy ended(&form, &MainWindow::postRunFinished);
    form.sendButton()->click();
    QVERIFY(form.runActive());
    const QRegularExpression expected('^' + waiting.arg(server.port()) + '$');
    QTRY_VERIFY2(expected.match(form.statusBar()->currentMessage()).hasMatch(),
                 qPrintable(form.statusBar()->currentMessage()));

    // The long default time-outs hold the run: only Escape ends it soon.
    QTest::keyClick(form.logView(), Qt::Key_Escape);
    QVERIFY(ended.wait(10 * 1000));
    QVERIFY(form.isVisible());
    checkLastRun(form.statusBar(), "Last run cancelled after " + Took + "\\.");
    // The run's own lines and nothing else: the status never reaches the log.
    const QByteArray added = form.logView()->bytes().mid(logBefore.size());
    QVERIFY2(
        added.endsWith("[CLIENT] Tracing server URL ..\r\n" + failureLine + "\r\n") ||
            added.endsWith("[CLIENT] Trying to post by HTTP object ..\r\n" + failureLine + "\r\n"),
        added.constData());
    QVERIFY(!added.contains("Esc cancels"));
    QVERIFY(!added.contains("Last run"));
    QCOMPARE(f.enabledButtons(), 8);
}

void TestRunStatus::lastRunText_data() {
    using Outcome = runner::RunOutcome;
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("exchange");
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<qint64>("held");
    QTest::addColumn<bool>("bodyHeld");
    QTest::addColumn<bool>("tracingStaysOn");
    QTest::addColumn<QString>("text");

    const int none = int(Outcome::Reason::None);
    const int post = int(Outcome::Exchange::Post);
    const int trace = int(Outcome::Exchange::Trace);
    QTest::newRow("a success names the body it brought")
        << none << post << QByteArray("HTTP/1.1 201 Created") << qint64(289) << true << true
        << "Last run: HTTP/1.1 201 Created from 127.0.0.1:8080 in 12 ms, 289 bytes held.";
    QTest::newRow("a success without a body leaves the older one for F5")
        << none << post << QByteArray("HTTP/1.1 204 No Content") << qint64(0) << true << true
        << "Last run: HTTP/1.1 204 No Content from 127.0.0.1:8080 in 12 ms, no body. "
           "The body held before is still held.";
    QTest::newRow("a failure with nothing held claims nothing held")
        << none << post << QByteArray("HTTP/1.1 500 Internal Server Error") << qint64(0) << false
        << true
        << "Last run failed: HTTP/1.1 500 Internal Server Error from 127.0.0.1:8080 in 12 ms.";
    QTest::newRow("a failure keeps the answer held before")
        << none << post << QByteArray("HTTP/1.1 401 Unauthorized") << qint64(0) << true << true
        << "Last run failed: HTTP/1.1 401 Unauthorized from 127.0.0.1:8080 in 12 ms. "
           "The answer held before is still held.";
    QTest::newRow("a TRACE the server answered points to F3")
        << none << trace << QByteArray("HTTP/1.1 501 Not Implemented") << qint64(0) << false << true
        << "Last run failed: the TRACE was answered HTTP/1.1 501 Not Implemented by "
           "127.0.0.1:8080. Press F3 in the log to turn tracing off.";
    QTest::newRow("a TRACE answered while F3 waits to turn it off does not point to F3")
        << none << trace << QByteArray("HTTP/1.1 405 Not Allowed") << qint64(0) << false << false
        << "Last run failed: the TRACE was answered HTTP/1.1 405 Not Allowed by 127.0.0.1:8080.";
    QTest::newRow("a TRACE that reached no server does not point to F3")
        << int(Outcome::Reason::ConnectionRefused) << trace << QByteArray() << qint64(0) << false
        << true << "Last run failed: connection refused by 127.0.0.1:8080.";
    QTest::newRow("a cancel is no failure, and no reason to turn tracing off")
        << int(Outcome::Reason::Cancelled) << trace << QByteArray() << qint64(0) << false << true
        << "Last run cancelled after 4 s.";
}

void TestRunStatus::lastRunText() {
    QFETCH(int, reason);
    QFETCH(int, exchange);
    QFETCH(QByteArray, statusLine);
    QFETCH(qint64, held);
    QFETCH(bool, bodyHeld);
    QFETCH(bool, tracingStaysOn);
    QFETCH(QString, text);

    runner::RunOutcome outcome;
    outcome.reason = runner::RunOutcome::Reason(reason);
    outcome.exchange = runner::RunOutcome::Exchange(exchange);
    outcome.server = "127.0.0.1:8080";
    outcome.statusLine = statusLine;
    outcome.taken = statusLine.startsWith("HTTP/1.1 2");
    outcome.held = held;
    outcome.elapsedMs = reason == int(runner::RunOutcome::Reason::Cancelled) ? 4000 : 12;
    QCOMPARE(::lastRunText(outcome, bodyHeld, tracingStaysOn).full, text);
}

void TestRunStatus::lastRunInStatusBar_data() {
    QTest::addColumn<bool>("tracing");
    QTest::addColumn<bool>("holdBefore");
    // The one answer the server gives; none: nothing listens on the port.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("line"); // %1: the port

    QTest::newRow("success: the new body is held")
        << false << true << QByteArray("HTTP/1.1 201 Created\r\nContent-Length: 5\r\n\r\nhello")
        << "Last run: HTTP/1.1 201 Created from 127\\.0\\.0\\.1:%1 in " + Took +
               ", 5 bytes held\\.";
    QTest::newRow("401: the status and that the older answer stays")
        << false << true << QByteArray("HTTP/1.1 401 Unauthorized\r\nContent-Length: 4\r\n\r\nnope")
        << "Last run failed: HTTP/1.1 401 Unauthorized from 127\\.0\\.0\\.1:%1 in " + Took +
               "\\. The answer held before is still held\\.";
    QTest::newRow("TRACE refused by 501: F3 is the way on")
        << true << false << QByteArray("HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\n\r\n")
        << "Last run failed: the TRACE was answered HTTP/1\\.1 501 Not Implemented by "
           "127\\.0\\.0\\.1:%1\\. Press F3 in the log to turn tracing off\\.";
    QTest::newRow("refused: no server was reached")
        << true << false << QByteArray()
        << "Last run failed: connection refused by 127\\.0\\.0\\.1:%1\\.";
}

void TestRunStatus::lastRunInStatusBar() {
    QFETCH(bool, tracing);
    QFETCH(bool, holdBefore);
    QFETCH(QByteArray, answer);
    QFETCH(QString, line);

    LoopbackServer server;
    ClosedPort closed;
    const quint16 port = answer.isEmpty() ? closed.port() : server.port();
    if (!answer.isEmpty())
        server.addReply(answer);
    PostRunFixture f;
    QVERIFY(showActive(f));
    if (holdBefore)
        f.hold("Content-Length: 3\r\n", "old");
    f.settings("http://127.0.0.1:" + QByteArray::number(port) + "/");
    f.setTracing(tracing);

    const QByteArray added = f.run();
    checkLastRun(f.form.statusBar(), line.arg(port));
    QVERIFY(!added.contains("Last run"));
}

void TestRunStatus::noticeThenLastRunThenWait() {
    LoopbackServer server({CannedReply::close("HTTP/1.0 200 OK\r\n\r\n"),
                           CannedReply::close("HTTP/1.0 200 OK\r\n\r\n")});
    PostRunFixture f;
    QStatusBar* bar = f.form.statusBar();
    f.settings("http://127.0.0.1:" + QByteArray::number(server.port()) + "/");
    f.setTracing(false);
    QVERIFY(showActive(f));
    // The maker's notice, until a run ends.
    const QString notice = bar->currentMessage();
    QVERIFY(!notice.isEmpty());
    QVERIFY(!notice.startsWith("Last run"));
    QVERIFY(bar->toolTip().isEmpty());

    f.run();
    checkLastRun(bar, "Last run: HTTP/1\\.0 200 OK from 127\\.0\\.0\\.1:\\d+ in " + Took +
                          ", no body\\.");

    // The next run's wait takes the place of the line, tool tip and all, at once.
    QSignalSpy ended(&f.form, &MainWindow::postRunFinished);
    f.form.sendButton()->click();
    QVERIFY(f.form.runActive());
    QVERIFY2(bar->currentMessage().endsWith(" Esc cancels."), qPrintable(bar->currentMessage()));
    QVERIFY(bar->toolTip().isEmpty());
    QVERIFY(ended.wait(10 * 1000));
    QVERIFY(bar->currentMessage().startsWith("Last run: HTTP/1.0 200 OK"));
}

void TestRunStatus::escapeOutsideARunChangesNothing() {
    PostRunFixture f;
    QVERIFY(showActive(f));
    f.form.statusBar()->showMessage("the notice");
    const QByteArray log = f.form.logView()->bytes();
    QTest::keyClick(f.form.logView(), Qt::Key_Escape);
    QVERIFY(f.form.isVisible());
    QCOMPARE(f.form.statusBar()->currentMessage(), QStringLiteral("the notice"));
    QCOMPARE(f.form.logView()->bytes(), log);
}

QTEST_MAIN(TestRunStatus)
#include "tst_runstatus.moc"
