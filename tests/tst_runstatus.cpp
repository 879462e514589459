#include "app/RunStatus.h"
#include "console/LogView.h"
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

} // namespace

// What the status bar says while a run waits, and Escape ending the run.
class TestRunStatus : public QObject {
    Q_OBJECT

private slots:
    void statusText_data();
    void statusText();
    void statusDuringRunThenNotice_data();
    void statusDuringRunThenNotice();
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

void TestRunStatus::statusDuringRunThenNotice_data() {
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

void TestRunStatus::statusDuringRunThenNotice() {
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
    QCOMPARE(form.statusBar()->currentMessage(), QStringLiteral("the notice"));
    // The run's own lines and nothing else: the status never reaches the log.
    const QByteArray added = form.logView()->bytes().mid(logBefore.size());
    QVERIFY2(
        added.endsWith("[CLIENT] Tracing server URL ..\r\n" + failureLine + "\r\n") ||
            added.endsWith("[CLIENT] Trying to post by HTTP object ..\r\n" + failureLine + "\r\n"),
        added.constData());
    QVERIFY(!added.contains("Esc cancels"));
    QCOMPARE(f.enabledButtons(), 8);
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
