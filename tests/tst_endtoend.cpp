// "Try to POST" against a real server this project did not write: nginx from
// the system's packages, on a loopback port.

#include "app/Unit1.h"
#include "console/LogView.h"
#include "support/FakeDialogs.h"
#include "support/NginxServer.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

class TestEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void postToNginx_data();
    void postToNginx();
    void traceRefusedByNginx();

private:
    void run(TMForm& form, const QByteArray& path);
    std::unique_ptr<NginxServer> nginx;
    QTemporaryDir dir;
};

void TestEndToEnd::initTestCase() {
    if (!NginxServer::available())
        QSKIP("nginx is not installed; ./test.sh installs it");
    nginx = std::make_unique<NginxServer>();
    QVERIFY2(nginx->isRunning(), qPrintable(nginx->failure()));
}

void TestEndToEnd::run(TMForm& form, const QByteArray& path) {
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", name);
        return dir.filePath(name);
    };
    form.EditURLpath->setText(
        write("url.txt", "http://127.0.0.1:" + QByteArray::number(nginx->port()) + path));
    form.EditHeaderPath->setText(write("headers.txt", "Content-Type: text/plain\n"));
    form.EditBodyPath->setText(write("body.txt", "hello nginx\n"));
    form.EnableButtons();
    form.BtnSendQuerry->click();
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
    TMForm form{std::make_unique<FakeDialogs>()};
    form.DoTracing = false;
    run(form, path);
    const QByteArray log = form.mLogg->bytes();
    QVERIFY2(log.contains("[CLIENT] dump success ( " + QByteArray::number(body.size()) + " bytes)"),
             log.constData());
    QCOMPARE(form.DumpData.left(form.DumpSize), body);
    QVERIFY(form.ResponseHeader.contains("Server: nginx"));
}

void TestEndToEnd::traceRefusedByNginx() {
    TMForm form{std::make_unique<FakeDialogs>()};
    run(form, "/post");
    QVERIFY(form.mLogg->bytes().endsWith("[CLIENT] ERROR : Failed to tracing server !\r\n"));
    QCOMPARE(form.DumpSize, 0);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
