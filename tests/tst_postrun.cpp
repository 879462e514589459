// "Try to POST" through the real window: the ends of a run that need no
// server, and what the window does around a run.

#include "app/Unit1.h"
#include "console/LogView.h"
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
    QCOMPARE(f.form.ResponseHeader(), QByteArray("Old: 1\r\n"));
    QCOMPARE(f.form.DumpSize(), 3);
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
    f.form.EditBodyPath->setText(QStringLiteral("/proc/self/mem"));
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
    QVERIFY(f.form.ResponseHeader().isEmpty());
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

QTEST_MAIN(TestPostRun)
#include "tst_postrun.moc"
