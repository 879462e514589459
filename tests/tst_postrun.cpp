// "Try to POST" through the real window: the ends of a run that need no
// server, and what the window does around a run.

#include "app/MainWindow.h"
#include "console/LogView.h"
#include "support/LoopbackServer.h"
#include "support/PostRunFixture.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Fixture = PostRunFixture;

// A listening socket nobody answers on: tells whether a client tried to connect.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            qFatal("cannot listen");
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }
    bool connectionTried() const {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0)
            return false;
        ::close(client);
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace

class TestPostRun : public QObject {
    Q_OBJECT

private slots:
    void settingFileCannotBeOpened_data();
    void settingFileCannotBeOpened();
    void emptyUrlBringsBackEveryButton();
    void readErrorShowsBoxAndBringsButtonsBack();
    void refusedUrlNeverConnects_data();
    void refusedUrlNeverConnects();
    void passwordNotShownInLog();
    void inputDuringRun_data();
    void inputDuringRun();
};

void TestPostRun::settingFileCannotBeOpened_data() {
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("url") << "url.txt" << QByteArray("[CLIENT] ERROR : failed to load URL file.");
    QTest::newRow("header") << "headers.txt"
                            << QByteArray("[CLIENT] ERROR : failed to load HEADER file.");
    QTest::newRow("body") << "body.txt" << QByteArray("[CLIENT] ERROR : failed to load BODY file.");
}

void TestPostRun::settingFileCannotBeOpened() {
    QFETCH(QString, missing);
    QFETCH(QByteArray, line);
    Fixture f;
    f.settings("http://127.0.0.1:1/x");
    f.hold("Old: 1\r\n", "old");
    QVERIFY(QFile::remove(f.dir.filePath(missing)));

    QCOMPARE(f.run(), "[CLIENT] Load setting files...\r\n" + line + "\r\n");
    QCOMPARE(f.enabledButtons(), 8);
    QCOMPARE(f.form.responseHeader(), QByteArray("Old: 1\r\n"));
    QCOMPARE(f.form.dumpSize(), 3);
}

void TestPostRun::emptyUrlBringsBackEveryButton() {
    Fixture f;
    f.settings("// no usable line\n");
    QCOMPARE(f.run(), QByteArray("[CLIENT] Load setting files...\r\n"
                                 "[CLIENT] ERROR : URL is null.\r\n"));
    // The choosers must work again, or the URL file could not be fixed.
    QCOMPARE(f.enabledButtons(), 8);
}

void TestPostRun::readErrorShowsBoxAndBringsButtonsBack() {
    Fixture f;
    f.settings("http://127.0.0.1:1/x");
    // Reading this file at offset 0 fails with EIO after it opened fine.
    f.form.bodyPathBox()->setText(QStringLiteral("/proc/self/mem"));
    QCOMPARE(f.run(), QByteArray("[CLIENT] Load setting files...\r\n"));
    QCOMPARE(f.dialogs->errors, QStringList{QStringLiteral("I/O error %1.").arg(EIO)});
    QCOMPARE(f.enabledButtons(), 8);
}

void TestPostRun::refusedUrlNeverConnects_data() {
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<bool>("tracing");
    QTest::addColumn<QByteArray>("failure");
    const QByteArray trace = "[CLIENT] ERROR : Failed to tracing server !";
    const QByteArray post = "[CLIENT] ERROR : Exception on HTTP post !!";
    QTest::newRow("https at trace") << QByteArray("https://127.0.0.1:%1/x") << true << trace;
    QTest::newRow("https at post") << QByteArray("https://127.0.0.1:%1/x") << false << post;
    QTest::newRow("no scheme at trace") << QByteArray("127.0.0.1:%1/x") << true << trace;
    QTest::newRow("no scheme at post") << QByteArray("127.0.0.1:%1/x") << false << post;
}

void TestPostRun::refusedUrlNeverConnects() {
    QFETCH(QByteArray, url);
    QFETCH(bool, tracing);
    QFETCH(QByteArray, failure);
    Listener listener;
    Fixture f;
    url.replace("%1", QByteArray::number(listener.port()));
    f.settings(url);
    f.setTracing(tracing);

    const QByteArray log = f.run();
    QVERIFY2(log.endsWith(failure + "\r\n"), log.constData());
    QVERIFY(!listener.connectionTried());
    QCOMPARE(f.enabledButtons(), 8);
    QVERIFY(f.form.responseHeader().isEmpty());
}

void TestPostRun::passwordNotShownInLog() {
    Listener listener;
    Fixture f;
    f.settings("https://user:hunter2@127.0.0.1/x", "Authorization: Basic aHVudGVyMg==\nX: 1\n");
    f.setTracing(false);
    const QByteArray log = f.run();
    QVERIFY(log.contains("[CLIENT] Request server URL = https://user:***@127.0.0.1/x\r\n"));
    QVERIFY(log.contains("_properties_\r\nAuthorization: ***\r\nX: 1\r\n\r\n"));
    QVERIFY(!log.contains("hunter2"));
    QVERIFY(!log.contains("aHVudGVyMg"));
}

void TestPostRun::inputDuringRun_data() {
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QByteArray>("after"); // what follows the run's last entry
    QTest::addColumn<bool>("tracing");     // for the next run

    const QByteArray version =
        "\r\n// VERSION CHECK //\r\nDATE : 2009-07-17\r\nVersion 1.4.1\r\n\r\n";
    QTest::newRow("F2 lands after the run's entries") << QList<int>{Qt::Key_F2} << version << false;
    QTest::newRow("F3 then applies to the next run")
        << QList<int>{Qt::Key_F3} << QByteArray("[CLIENT] set do tracing on.\r\n") << true;
    QTest::newRow("keys in the order pressed")
        << QList<int>{Qt::Key_F3, Qt::Key_F2, Qt::Key_F3}
        << "[CLIENT] set do tracing on.\r\n" + version + "[CLIENT] set do tracing off.\r\n"
        << false;
    QTest::newRow("F4 clears after the run's entries")
        << QList<int>{Qt::Key_F4} << QByteArray("") // the log holds only the cleared text
        << false;
}

void TestPostRun::inputDuringRun() {
    QFETCH(QList<int>, keys);
    QFETCH(QByteArray, after);
    QFETCH(bool, tracing);

    LoopbackServer server(
        {CannedReply::drip("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", 8, 20)});
    Fixture f;
    f.settings("http://127.0.0.1:" + QByteArray::number(server.port()) + "/");
    f.setTracing(false);
    QSignalSpy ended(&f.form, &MainWindow::postRunFinished);
    f.form.sendButton()->click();
    QVERIFY(f.form.runActive());

    // While the run works: the keys wait, and the locked buttons take no click.
    for (const int key : keys)
        QTest::keyClick(f.form.logView(), Qt::Key(key));
    QTest::mouseClick(f.form.sendButton(), Qt::LeftButton);
    QTest::mouseClick(f.form.saveLogButton(), Qt::LeftButton);
    QVERIFY(ended.wait(30 * 1000));

    const QByteArray log = f.form.logView()->bytes();
    if (keys == QList<int>{Qt::Key_F4}) {
        QCOMPARE(log, QByteArray("[CLIENT] log screen clean.\r\n"
                                 "[CLIENT] F1 for simple help on screen.\r\n"));
    } else {
        QVERIFY2(log.endsWith("[CLIENT] dump success ( 10 bytes)\r\n" + after), log.constData());
    }
    QCOMPARE(f.form.isTracing(), tracing);
    QCOMPARE(server.connections(), 1);
    QVERIFY(f.dialogs->confirmations.isEmpty()); // no log was saved
}

QTEST_MAIN(TestPostRun)
#include "tst_postrun.moc"
