// "Try to POST" against a real server this project did not write: nginx from
// the system's packages, on a loopback port.

#include "app/MainWindow.h"
#include "console/LogView.h"
#include "support/NginxServer.h"
#include "support/PostRunFixture.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// Drives the application's main window through PostRunFixture against one nginx started by
// NginxServer on a loopback port. If nginx is absent, the whole case is skipped. run points the
// form at that port plus a path, with a fixed text/plain header and body, and then runs it.
// postToNginx turns tracing off and checks the log's byte count, the dump and the Server header.
// traceRefusedByNginx does not turn tracing off; it expects the run to end in an error with an
// empty dump.
class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void postToNginx_data();
    void postToNginx();
    void traceRefusedByNginx();

private:
    void run(PostRunFixture& f, const QByteArray& path);
    std::unique_ptr<NginxServer> nginx_;
};

void TestEndToEnd::initTestCase() {
    // QSKIP in initTestCase skips every slot, so none of them runs with nginx_ null.
    if (!NginxServer::available())
        QSKIP("nginx is not installed; ./test.sh installs it");
    nginx_ = std::make_unique<NginxServer>();
    // A server that failed to start fails the case and shows NginxServer's own reason.
    QVERIFY2(nginx_->isRunning(), qPrintable(nginx_->failure()));
}

void TestEndToEnd::run(PostRunFixture& f, const QByteArray& path) {
    // The URL is the running server's port plus the row's path; header and body are the same for
    // every run.
    f.settings("http://127.0.0.1:" + QByteArray::number(nginx_->port()) + path,
               "Content-Type: text/plain\n", "hello nginx\n");
    f.run();
}

void TestEndToEnd::postToNginx_data() {
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("plain post") << QByteArray("/post") << QByteArray(NginxServer::postAnswer);
    QTest::newRow("307 resends the post")
        << QByteArray("/old") << QByteArray(NginxServer::postAnswer);
    QTest::newRow("cookie from a redirect comes back")
        << QByteArray("/login") << QByteArray(NginxServer::cookieAnswer);
}

void TestEndToEnd::postToNginx() {
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    PostRunFixture f;
    MainWindow& form = f.form;
    f.setTracing(false);
    run(f, path);
    const QByteArray log = form.logView()->bytes();
    // The log must report exactly as many bytes as the row's expected body has, and the message
    // shows the whole log on failure.
    QVERIFY2(log.contains("[CLIENT] dump success ( " + QByteArray::number(body.size()) + " bytes)"),
             log.constData());
    QCOMPARE(form.dumpData(), body);
    QVERIFY(form.responseHeader().contains("Server: nginx"));
}

void TestEndToEnd::traceRefusedByNginx() {
    PostRunFixture f;
    MainWindow& form = f.form;
    run(f, "/post");
    // With tracing left as the fixture sets it, nginx refuses the trace, so the log ends with the
    // error line and nothing is dumped.
    QVERIFY(form.logView()->bytes().endsWith("[CLIENT] ERROR : Failed to tracing server !\r\n"));
    QCOMPARE(form.dumpSize(), 0);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
